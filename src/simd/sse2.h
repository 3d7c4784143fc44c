// The byte primitives on SSE2, the baseline of every x86-64 processor:
// sixteen columns a part.  The comparisons are signed, so bytes from 0x80 on
// are below every byte tested for and never within a range.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {
namespace bytes {

inline constexpr int window_parts = 4, part_bits = 16;
inline constexpr int unrolled_parts = window_parts;  // every part at once
struct window {
    __m128i block[window_parts];
};

[[gnu::always_inline]] inline window load_window(const char* columns) {
    const auto* at = reinterpret_cast<const __m128i*>(columns);
    return {{_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2),
             _mm_loadu_si128(at + 3)}};
}
[[gnu::always_inline]] inline __m128i part(const window& w, int i) {
    return w.block[i];
}

template <char c>
[[gnu::always_inline]] inline __m128i equal(__m128i v) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}
template <char lo, char hi>
[[gnu::always_inline]] inline __m128i within(__m128i v) {
    static_assert(0 < lo && lo <= hi && hi < 0x7F);
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(lo - 1)),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(hi + 1)));
}
template <char c>
[[gnu::always_inline]] inline __m128i above(__m128i v) {
    return _mm_cmpgt_epi8(v, _mm_set1_epi8(c));
}
[[gnu::always_inline]] inline std::uint64_t bits(__m128i marks) {
    return static_cast<unsigned>(_mm_movemask_epi8(marks));
}

using mask_lanes = std::uint64_t;
inline constexpr bool pairs_windows_in_lanes = false;
inline constexpr bool window_tests_are_cheap = true;
inline constexpr bool line_feeds_in_mask = true;

// A block's sixteen-byte compares folded into one.
inline constexpr std::ptrdiff_t search_block = 128;
using search_value = __m128i;
[[gnu::always_inline]] inline search_value splat_for_search(char value) {
    return _mm_set1_epi8(value);
}
[[gnu::always_inline]] inline bool block_holds(const char* bytes, search_value wanted) {
    const auto equal_at = [&](int at) {
        __m128i v;
        std::memcpy(&v, bytes + at, sizeof v);
        return _mm_cmpeq_epi8(v, wanted);
    };
    const __m128i low = _mm_or_si128(_mm_or_si128(equal_at(0), equal_at(16)),
                                     _mm_or_si128(equal_at(32), equal_at(48)));
    const __m128i high = _mm_or_si128(_mm_or_si128(equal_at(64), equal_at(80)),
                                      _mm_or_si128(equal_at(96), equal_at(112)));
    return _mm_movemask_epi8(_mm_or_si128(low, high)) != 0;
}

// SSE2 has no byte shuffle (pshufb is SSSE3).
inline constexpr bool has_byte_shuffle = false;
inline void shuffle_or(const char*, const signed char*, const char*, char*) {}

inline constexpr std::size_t move_bytes = 16;

}  // namespace bytes
}  // namespace TERVALEN_ISA_NAMESPACE

#include "simd/window_masks.h"
