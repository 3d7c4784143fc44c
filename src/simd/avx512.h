// The byte primitives on AVX-512 F, BW, VL and VBMI: the whole window in one
// 64-byte load, each test straight into a mask register.  Lanes, block
// search and shuffle are the AVX2 kernel's (avx2_and_up.h).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "simd/avx2_and_up.h"
#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {
namespace bytes {

inline constexpr int window_parts = 1, part_bits = 64;
inline constexpr int unrolled_parts = window_parts;  // every part at once
struct window {
    __m512i v;
};

[[gnu::always_inline]] inline window load_window(const char* columns) {
    return {_mm512_loadu_si512(columns)};
}
[[gnu::always_inline]] inline __m512i part(const window& w, int) {
    return w.v;
}

template <char c>
[[gnu::always_inline]] inline __mmask64 equal(__m512i v) {
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}
// The bytes that lie 0 to hi - lo above lo unsigned: bytes below lo, 0x80
// and above included, wrap past them.
template <char lo, char hi>
[[gnu::always_inline]] inline __mmask64 within(__m512i v) {
    static_assert(0 < lo && lo <= hi);
    return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(lo)),
                                  _mm512_set1_epi8(hi - lo + 1));
}
template <char c>
[[gnu::always_inline]] inline __mmask64 above(__m512i v) {
    return _mm512_cmpgt_epi8_mask(v, _mm512_set1_epi8(c));
}
[[gnu::always_inline]] inline std::uint64_t bits(__mmask64 marks) {
    return marks;
}

}  // namespace bytes
}  // namespace TERVALEN_ISA_NAMESPACE

#include "simd/window_masks.h"
