// The first byte of one value in a run of bytes: the searches made over
// every byte of a source, for the end mark as it is read and for the line
// end of a record followed by a long other text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd.h"

#if TERVALEN_SIMD_NEON
#include <arm_neon.h>
#endif

inline namespace TERVALEN_ISA_NAMESPACE {

// The first byte equal to `value` in [from, end), or nullptr: memchr's
// answer, which is the reference.  With NEON, blocks of 64 bytes without it
// are passed over first, four compares folded into one maximum a block,
// about 0.25 instructions a byte where the C library's search for aarch64
// took 0.4; the block that holds the byte, and the last bytes, are left to
// memchr.
[[nodiscard]] inline const char* find_byte(const char* from, const char* end, char value) {
#if TERVALEN_SIMD_NEON
    const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(value));
    for (; end - from >= 64; from += 64) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(from);
        const uint8x16_t any = vorrq_u8(
            vorrq_u8(vceqq_u8(vld1q_u8(bytes), wanted), vceqq_u8(vld1q_u8(bytes + 16), wanted)),
            vorrq_u8(vceqq_u8(vld1q_u8(bytes + 32), wanted),
                     vceqq_u8(vld1q_u8(bytes + 48), wanted)));
        if (vmaxvq_u8(any) != 0) break;
    }
#endif
    return static_cast<const char*>(
        std::memchr(from, static_cast<unsigned char>(value), static_cast<std::size_t>(end - from)));
}

}  // namespace TERVALEN_ISA_NAMESPACE
