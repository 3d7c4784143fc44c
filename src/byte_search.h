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
// answer, which is the reference.  With NEON, blocks of 128 bytes without it
// are passed over first: eight compares folded into one vector, and a
// narrowing shift by four of its byte pairs into one 64-bit word that is
// zero exactly when no byte matched, about 0.17 instructions a byte where
// the C library's search for aarch64 took 0.4; the block that holds the
// byte, and the last bytes, are left to memchr.
[[nodiscard]] inline const char* find_byte(const char* from, const char* end, char value) {
#if TERVALEN_SIMD_NEON
    const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(value));
    for (; end - from >= 128; from += 128) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(from);
        const uint8x16x4_t low = vld1q_u8_x4(bytes), high = vld1q_u8_x4(bytes + 64);
        const auto equal = [&](uint8x16_t v) { return vceqq_u8(v, wanted); };
        const uint8x16_t any = vorrq_u8(vorrq_u8(vorrq_u8(equal(low.val[0]), equal(low.val[1])),
                                                 vorrq_u8(equal(low.val[2]), equal(low.val[3]))),
                                        vorrq_u8(vorrq_u8(equal(high.val[0]), equal(high.val[1])),
                                                 vorrq_u8(equal(high.val[2]), equal(high.val[3]))));
        const uint8x8_t folded = vshrn_n_u16(vreinterpretq_u16_u8(any), 4);
        if (vget_lane_u64(vreinterpret_u64_u8(folded), 0) != 0) break;
    }
#endif
    return static_cast<const char*>(
        std::memchr(from, static_cast<unsigned char>(value), static_cast<std::size_t>(end - from)));
}

}  // namespace TERVALEN_ISA_NAMESPACE
