// The byte primitives on AVX2 (with BMI1, BMI2 and SSSE3's byte shuffle):
// 32 columns a part.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/avx2_and_up.h"
#include "simd/constants_in_memory.h"
#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {
namespace bytes {
// The comparison constants: every byte value in a 32-byte vector of its
// own, read from memory as operands of the comparisons
// (constants_in_memory).  A part reaches them through a pointer of its
// own, so that every comparison reads its constant from memory rather than
// from a register loaded for both parts.  Bytes are compared signed, so
// bytes from 0x80 on are below every byte tested for.
struct alignas(32) byte_vector {
    char byte[32];
};
struct alignas(32) byte_vectors {
    byte_vector of[256];
};
inline constexpr byte_vectors every_byte_vector = [] {
    byte_vectors all{};
    for (int c = 0; c < 256; ++c) {
        for (char& b : all.of[c].byte) b = static_cast<char>(c);
    }
    return all;
}();

struct part_of_window {
    __m256i v;
    const __m256i* of;  // the vector of each byte value
};
inline constexpr int window_parts = 2, part_bits = 32;
inline constexpr int unrolled_parts = window_parts;  // every part at once
struct window {
    part_of_window half[window_parts];
};

[[gnu::always_inline]] inline window load_window(const char* columns) {
    __m256i low, high;
    std::memcpy(&low, columns, sizeof low);
    std::memcpy(&high, columns + sizeof low, sizeof high);
    const auto vectors = [] {
        return reinterpret_cast<const __m256i*>(  // aligned: one per vector
            constants_in_memory(every_byte_vector).of);
    };
    return {{{low, vectors()}, {high, vectors()}}};
}
[[gnu::always_inline]] inline const part_of_window& part(const window& w, int i) {
    return w.half[i];
}

template <char c>
[[gnu::always_inline]] inline __m256i equal(const part_of_window& p) {
    return _mm256_cmpeq_epi8(p.v, p.of[static_cast<unsigned char>(c)]);
}
template <char lo, char hi>
[[gnu::always_inline]] inline __m256i within(const part_of_window& p) {
    static_assert(0 < lo && lo <= hi);
    return _mm256_andnot_si256(_mm256_cmpgt_epi8(p.v, p.of[static_cast<unsigned char>(hi)]),
                               _mm256_cmpgt_epi8(p.v, p.of[static_cast<unsigned char>(lo - 1)]));
}
template <char c>
[[gnu::always_inline]] inline __m256i above(const part_of_window& p) {
    return _mm256_cmpgt_epi8(p.v, p.of[static_cast<unsigned char>(c)]);
}
[[gnu::always_inline]] inline std::uint64_t bits(__m256i marks) {
    return static_cast<unsigned>(_mm256_movemask_epi8(marks));
}

}  // namespace bytes
}  // namespace TERVALEN_ISA_NAMESPACE

#include "simd/window_masks.h"
