// A field's text placed where the output puts it: one 16-byte shuffle of the
// columns from the text's first one where the processor has byte shuffles
// (pshufb, or the NEON table lookup), a few moves where it has not.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "records/column_layout.h"
#include "simd/byte_vectors.h"
#include "simd/simd.h"

// The code below differs with the instructions it is compiled for (a kernel
// per instruction set): each version has a name of its own, so that two
// translation units built with different flags never share one.
namespace placed_line {
inline namespace TERVALEN_ISA_NAMESPACE {

// Which way this version places a text, for tests and benchmarks.
inline constexpr const char* placement_kind = bytes::has_byte_shuffle ? "shuffles" : "moves";

// A field reads 16 bytes from its text's first column, from column 64 when
// it is blank.
static_assert(record_copy_bytes >= 64 + 16);

// The 16 bytes written at a field's first output column, as a shuffle of the
// 16 columns from its text's first one: `index` picks a column (bit 7 set:
// none, the byte is 0, both for pshufb and for the NEON table lookup, which
// gives 0 for every index from 16 on), `fill` is ORed in (blanks, the full
// stop, zeros).
struct alignas(16) placement {
    signed char index[16];
    char fill[16];
};

// The placement of a text with `whole` characters before the full stop and
// `kept` decimals from the field, at P decimals in a width of W; whole = 0
// is a blank field, written "0" and P zeros.  Bytes from W on belong to the
// next field or the line end, written later.
template <int P, int W>
constexpr placement make_placement(int whole, int kept) {
    constexpr int stop = W - 1 - P;  // the full stop's column in the output field
    placement p{};
    for (int r = 0; r < 16; ++r) {
        signed char index = -128;
        char fill = 0;
        if (whole == 0 && r == stop - 1) {
            fill = '0';
        } else if (r < stop - whole) {
            fill = ' ';
        } else if (r < stop) {
            index = static_cast<signed char>(r - (stop - whole));
        } else if (r == stop) {
            fill = '.';
        } else if (r <= stop + kept) {
            index = static_cast<signed char>(whole + (r - stop));
        } else if (r < W) {
            fill = '0';
        }
        p.index[r] = index;
        p.fill[r] = fill;
    }
    return p;
}

// A text's shape: `whole` characters before the full stop (1 to max_whole;
// 0 for a blank field, which has no full stop),
// and `stop_and_decimals`, the full stop and the decimals after it (0 when
// the field has no full stop, else 1 + k, at most field_columns).
template <int P, int W>
struct shape {
    static constexpr unsigned stop = W - 1 - P;  // the full stop's column in the output field
    static constexpr unsigned max_whole = stop < field_columns ? stop : field_columns;
    // The blanks in front of a text, with the "0" of a blank field before
    // the full stop, where any other text has its last whole digit.
    static constexpr std::array<char, 16> front = [] {
        std::array<char, 16> b{};
        for (char& c : b) c = ' ';
        b[stop - 1] = '0';
        return b;
    }();
    static constexpr unsigned kept(unsigned stop_and_decimals) {
        return stop_and_decimals == 0 ? 0 : stop_and_decimals - 1 < P ? stop_and_decimals - 1 : P;
    }
};

// Every placement a field of P decimals and width W can have, by its shape;
// sixteen to a row, so that a row is found by a shift.
template <int P, int W>
struct placement_table {
    using s = shape<P, W>;
    std::array<std::array<placement, 16>, s::max_whole + 1> at{};
    constexpr placement_table() {
        for (unsigned whole = 0; whole <= s::max_whole; ++whole) {
            for (unsigned n = 0; n <= field_columns; ++n) {
                at[whole][n] =
                    make_placement<P, W>(static_cast<int>(whole), static_cast<int>(s::kept(n)));
            }
        }
    }
};
template <int P, int W>
inline constexpr placement_table<P, W> placements{};

// Where the characters after a moved text go, by stop_and_decimals, and the
// characters themselves in the low bytes of a word: a full stop when the
// field has none, then the zeros up to P decimals.
struct appended {
    std::uint32_t column;  // in the output field
    std::uint32_t word;
};
template <int P, int W>
constexpr std::array<appended, field_columns + 1> make_appended() {
    using s = shape<P, W>;
    std::array<appended, field_columns + 1> a{};
    for (unsigned n = 0; n <= field_columns; ++n) {
        unsigned at = 0;
        std::uint32_t word = 0;
        if (n == 0) word |= std::uint32_t{'.'} << (8 * at++);
        for (unsigned i = s::kept(n); i < P; ++i) word |= std::uint32_t{'0'} << (8 * at++);
        a[n] = {n == 0 ? s::stop : s::stop + 1 + s::kept(n), word};
    }
    return a;
}
template <int P, int W>
inline constexpr std::array<appended, field_columns + 1> appended_after = make_appended<P, W>();

// Writes the placed text of a field (W characters, then bytes of no
// account up to out + 32) whose text starts at `text`.
template <int P, int W>
[[gnu::always_inline]] inline void place_text(const char* text, std::uint64_t whole,
                                              std::uint64_t stop_and_decimals, char* out) {
    if constexpr (bytes::has_byte_shuffle) {
        const placement& p = placements<P, W>.at[whole][stop_and_decimals];
        bytes::shuffle_or(text, p.index, p.fill, out);
    } else {
        // Blanks, then the text from its first character on (what lies past
        // its kept decimals lands where the appended characters or the next
        // field go), then the full stop if the field has none and the zeros.
        std::memcpy(out, shape<P, W>::front.data(), 16);
        std::memcpy(out + shape<P, W>::stop - whole, text, 16);
        const appended& after = appended_after<P, W>[stop_and_decimals];
        std::memcpy(out + after.column, &after.word, sizeof after.word);
    }
}

}  // namespace TERVALEN_ISA_NAMESPACE
}  // namespace placed_line
