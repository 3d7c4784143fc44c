/*
 * Turns the 64 bytes from `columns` into five 64-bit masks, bit c standing for column c, with SSE2
 * in 16-byte blocks or else one byte at a time, to the same result. The whole window is read
 * whatever it holds, so all 64 bytes must be readable.
 */
#include "column_classes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)

namespace {

// Joins four 16-bit block masks, `a` lowest: a match in byte 5 of `c` sets bit 32 + 5 = 37.
std::uint64_t mask_of(__m128i a, __m128i b, __m128i c, __m128i d) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
}

}  // namespace

column_classes classify_columns(const char* columns) {
    __m128i block[4];
    // The copy lets `columns` stand at any alignment.
    std::memcpy(block, columns, sizeof block);
    const auto masks = [&](auto test) {
        return mask_of(test(block[0]), test(block[1]), test(block[2]), test(block[3]));
    };
    const auto equal_to = [](char c) {
        return [c](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    };
    column_classes m;
    // Signed comparisons: bytes from 0x80 are below '0', never digits.
    m.digits = masks([](__m128i v) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                             _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    });
    m.zeros = masks(equal_to('0'));
    m.separators = masks(equal_to('.'));
    m.minus_signs = masks(equal_to('-'));
    m.blanks = masks(equal_to(' '));
    return m;
}

#else

column_classes classify_columns(const char* columns) {
    column_classes m{};
    for (unsigned c = 0; c < record_window; ++c) {
        const signed char ch = static_cast<signed char>(columns[c]);
        const std::uint64_t bit = std::uint64_t{1} << c;
        // The classes overlap: '0' sets its bit here and in `zeros`.
        if (ch >= '0' && ch <= '9') m.digits |= bit;
        if (ch == '0') m.zeros |= bit;
        if (ch == '.') m.separators |= bit;
        if (ch == '-') m.minus_signs |= bit;
        if (ch == ' ') m.blanks |= bit;
    }
    return m;
}

#endif
