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
//   NEON, blocks of 128 bytes  0.17   memchr 0.4
// (NEON folds a block's compares into one 64-bit word by a narrowing
// shift by four of its byte pairs, zero exactly when no byte matched.)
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
    constexpr std::ptrdiff_t block = 128;
    const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(value));
    const auto holds_value = [&](const char* at) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(at);
        const uint8x16x4_t low = vld1q_u8_x4(bytes), high = vld1q_u8_x4(bytes + 64);
        const auto equal = [&](uint8x16_t v) { return vceqq_u8(v, wanted); };
        const uint8x16_t any = vorrq_u8(vorrq_u8(vorrq_u8(equal(low.val[0]), equal(low.val[1])),
                                                 vorrq_u8(equal(low.val[2]), equal(low.val[3]))),
                                        vorrq_u8(vorrq_u8(equal(high.val[0]), equal(high.val[1])),
                                                 vorrq_u8(equal(high.val[2]), equal(high.val[3]))));
        const uint8x8_t folded = vshrn_n_u16(vreinterpretq_u16_u8(any), 4);
        return vget_lane_u64(vreinterpret_u64_u8(folded), 0) != 0;
    };
#endif
#if TERVALEN_SIMD_AVX2 || TERVALEN_SIMD_SSE2 || TERVALEN_SIMD_NEON
    while (end - from >= block && !holds_value(from)) from += block;
#endif
    return static_cast<const char*>(
        std::memchr(from, static_cast<unsigned char>(value), static_cast<std::size_t>(end - from)));
}

}  // namespace TERVALEN_ISA_NAMESPACE
