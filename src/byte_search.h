// The first byte of one value in a run of bytes: the searches made over
// every byte of a source, for the end mark as it is read and for the line
// end of a record followed by a long other text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd.h"

#if TERVALEN_SIMD_SSE2
#include <immintrin.h>
#endif
#if TERVALEN_SIMD_NEON
#include <arm_neon.h>
#endif

inline namespace TERVALEN_ISA_NAMESPACE {

#if TERVALEN_SIMD_SSE2
// The vector of the bytes from `bytes` on, wherever they stand.
template <class Vector>
[[nodiscard, gnu::always_inline]] inline Vector vector_at(const char* bytes) {
    Vector v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}
#endif

// The first byte equal to `value` in [from, end), or nullptr: memchr's
// answer, which is the reference.  With vector instructions, blocks without
// it are passed over first, the compares of a block folded into one test;
// the block that holds the byte, and the last bytes, are left to memchr.
// So the search does not rest on the C library's, which is not vectorised
// everywhere.  Instructions a byte over long runs, under callgrind and qemu,
// against the GNU C library's memchr for the same instructions:
//   AVX2, blocks of 128 bytes  0.12   memchr 0.12
//   SSE2, blocks of 128 bytes  0.26   memchr 0.28
//   NEON, blocks of 64 bytes   0.25   memchr 0.4
[[nodiscard]] inline const char* find_byte(const char* from, const char* end, char value) {
#if TERVALEN_SIMD_AVX2
    constexpr std::ptrdiff_t block = 128;
    const __m256i wanted = _mm256_set1_epi8(value);
    const auto holds_value = [&](const char* bytes) {
        const auto equal = [&](int at) {
            return _mm256_cmpeq_epi8(vector_at<__m256i>(bytes + at), wanted);
        };
        const __m256i any = _mm256_or_si256(_mm256_or_si256(equal(0), equal(32)),
                                            _mm256_or_si256(equal(64), equal(96)));
        return !_mm256_testz_si256(any, any);
    };
#elif TERVALEN_SIMD_SSE2
    constexpr std::ptrdiff_t block = 128;
    const __m128i wanted = _mm_set1_epi8(value);
    const auto holds_value = [&](const char* bytes) {
        const auto equal = [&](int at) {
            return _mm_cmpeq_epi8(vector_at<__m128i>(bytes + at), wanted);
        };
        const __m128i low =
            _mm_or_si128(_mm_or_si128(equal(0), equal(16)), _mm_or_si128(equal(32), equal(48)));
        const __m128i high =
            _mm_or_si128(_mm_or_si128(equal(64), equal(80)), _mm_or_si128(equal(96), equal(112)));
        return _mm_movemask_epi8(_mm_or_si128(low, high)) != 0;
    };
#elif TERVALEN_SIMD_NEON
    constexpr std::ptrdiff_t block = 64;
    const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(value));
    const auto holds_value = [&](const char* bytes) {
        const auto equal = [&](int at) {
            return vceqq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes + at)), wanted);
        };
        return vmaxvq_u8(vorrq_u8(vorrq_u8(equal(0), equal(16)), vorrq_u8(equal(32), equal(48)))) !=
               0;
    };
#endif
#if TERVALEN_SIMD_AVX2 || TERVALEN_SIMD_SSE2 || TERVALEN_SIMD_NEON
    while (end - from >= block && !holds_value(from)) from += block;
#endif
    return static_cast<const char*>(
        std::memchr(from, static_cast<unsigned char>(value), static_cast<std::size_t>(end - from)));
}

}  // namespace TERVALEN_ISA_NAMESPACE
