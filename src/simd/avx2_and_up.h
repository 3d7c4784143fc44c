// The byte primitives the AVX2 and AVX-512 kernels share: four windows'
// masks in one register, the block search and the byte shuffle of AVX2
// (with SSSE3's pshufb).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {
namespace bytes {

// Four windows' masks in one register.
using mask_lanes = std::uint64_t __attribute__((vector_size(32)));
inline constexpr bool pairs_windows_in_lanes = false;
inline constexpr bool window_tests_are_cheap = true;
inline constexpr bool line_feeds_in_mask = true;

// A block's 32-byte compares folded into one test.
inline constexpr std::ptrdiff_t search_block = 128;
using search_value = __m256i;
[[gnu::always_inline]] inline search_value splat_for_search(char value) {
    return _mm256_set1_epi8(value);
}
[[gnu::always_inline]] inline bool block_holds(const char* bytes, search_value wanted) {
    const auto equal_at = [&](int at) {
        __m256i v;
        std::memcpy(&v, bytes + at, sizeof v);
        return _mm256_cmpeq_epi8(v, wanted);
    };
    const __m256i any = _mm256_or_si256(_mm256_or_si256(equal_at(0), equal_at(32)),
                                        _mm256_or_si256(equal_at(64), equal_at(96)));
    return !_mm256_testz_si256(any, any);
}

// pshufb: an index with bit 7 set gives 0.
inline constexpr bool has_byte_shuffle = true;
[[gnu::always_inline]] inline void shuffle_or(const char* text, const signed char* index,
                                              const char* fill, char* out) {
    __m128i columns;
    std::memcpy(&columns, text, sizeof columns);
    const __m128i i = _mm_load_si128(reinterpret_cast<const __m128i*>(index));
    const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(fill));
    const __m128i placed = _mm_or_si128(_mm_shuffle_epi8(columns, i), f);
    std::memcpy(out, &placed, sizeof placed);
}

inline constexpr std::size_t move_bytes = 32;

}  // namespace bytes
}  // namespace TERVALEN_ISA_NAMESPACE
