// The whole-record decimal path: the output line of a record written by
// placing each field's text where the output puts it, one 16-byte shuffle
// per field where the processor has byte shuffles (pshufb, or the NEON table
// lookup), a few moves where it has not.  The record's masks are read once
// for all five fields; a field the placement does not take is written by the
// decimal path's field writer (decimal_field.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "column_layout.h"
#include "column_masks.h"
#include "decimal_field.h"
#include "simd.h"

#if TERVALEN_SIMD_SSSE3
#include <tmmintrin.h>
#endif
#if TERVALEN_SIMD_NEON
#include <arm_neon.h>
#endif

// A field is placed when its ten columns hold, apart from characters the
// scanner passes over (anything but digits, minus signs and full stops: the
// blanks, and plus signs, letters or other bytes around), one run of text,
// or none: an optional minus sign followed by a digit other than zero, a
// whole part of at least one digit without leading zeros (a lone "0"
// aside), and optionally a full stop and k decimals; and when its text fits
// the width.
// With P decimals, L the characters before the full stop (minus sign and
// whole part) and W the field's width, the placed text is
//     W - L - 1 - P blanks, those L characters, a full stop,
//     min(k, P) decimals of the field, P - min(k, P) zeros,
// and, when k > P and the first dropped decimal is 5 or more (the dropped
// digits not exactly a half), one added in the last place, each 9 before
// it turning into 0 and the full stop passed over.
//
// Proof that this is write_decimal_line's text for the field.  Let x be the
// field's decimal value, D its digits read as one integer, t = x * 10^P.
//   1. The decimal path's proof (decimal_field.h) holds for every field:
//      with W the digits before the first full stop and the k digits after
//      it, the other characters passed over, the text is the count of units
//      q = t rounded, halves up, written with the sign of the scanned double,
//      except where the dropped digits are exactly a half: there the double
//      decides, and such a field goes to the field writer, which takes it.
//      A placed field's run holds all its digits, in order, and its only
//      full stop, so W and the decimals are the run's.
//   2. k <= P: q = D * 10^(P-k), whose text is the whole part as the field
//      writes it (no leading zeros, so the same characters), a full stop,
//      the k decimals and P - k zeros.  No full stop (k = 0 with none in the
//      field) gives the same, the full stop written by the placement.
//   3. k > P, first dropped digit below 5: q is the count of the kept
//      digits, whose text is the field's characters up to the P-th decimal.
//      First dropped digit 5 or more and not exactly a half: q is that count
//      plus one.  Adding one to a decimal numeral is the carry above; when
//      every kept digit is a 9 the text would gain a digit in front, and the
//      field goes to the field writer instead.  Otherwise the numeral keeps
//      its length and its whole part still has no leading zero.
//   4. Sign.  The scanned value is below zero exactly when a minus sign
//      stands before the first full stop and D > 0.  A placed field has a
//      minus sign only right before a digit other than zero, so D > 0, the
//      value is below zero and its text, of at least one unit, starts with
//      the sign; without a minus sign there is none.
//   5. Width.  The text has L + 1 + P characters; the number text puts
//      W - (L + 1 + P) blanks in front when that is not negative.  A text
//      wider than its field (only with W = 10) goes to the field writer.
//   6. A field without text (no digit, minus sign or full stop) scans to
//      +0.0, written "0", a full stop and P zeros, right-aligned.
// Every field is written where write_decimal_line writes it, after the text
// of the fields before it, so the line has the same bytes.
//
// The masks of all five fields are combined once (placement_masks): the
// columns of each field's text (digits, minus signs, full stops), where each
// run of text starts, and the columns that keep a field from being placed.
// Shifts across a field's edge can only mark a column of the neighbouring
// field as in the way, which sends that field to the field writer: never a
// wrong text, at most a slower one.

// The code below differs with the instructions it is compiled for (a kernel
// per instruction set): each version has a name of its own, so that two
// translation units built with different flags never share one.
namespace placed_line {
inline namespace TERVALEN_ISA_NAMESPACE {

// Which way this version places a text, for tests and benchmarks.
inline constexpr const char* placement_kind =
    TERVALEN_SIMD_SSSE3 || TERVALEN_SIMD_NEON ? "shuffles" : "moves";

// Columns 6 to 55, and the first column of each field.
constexpr std::uint64_t field_columns_mask() {
    std::uint64_t m = 0;
    for (const field_layout& f : record_fields) {
        m |= columns_of(f);
    }
    return m;
}
constexpr std::uint64_t first_columns_mask() {
    std::uint64_t m = 0;
    for (const field_layout& f : record_fields) m |= std::uint64_t{1} << f.first_column;
    return m;
}
inline constexpr std::uint64_t in_fields = field_columns_mask();
inline constexpr std::uint64_t first_columns = first_columns_mask();
// A field reads 16 bytes from its text's first column, from column 64 when
// it is blank.
static_assert(record_copy_bytes >= 64 + 16);

struct placement_masks {
    std::uint64_t text;        // digits, minus signs and full stops
    std::uint64_t starts;      // first column of each run of text within a field
    std::uint64_t in_the_way;  // columns that keep their field from being placed
    std::uint64_t separators;  // full stops
    std::uint64_t nonzero;     // digits other than zero
};

[[nodiscard, gnu::always_inline]] inline placement_masks placement_masks_of(const column_masks& m) {
    const std::uint64_t minus = m.minus_signs & in_fields;
    const std::uint64_t text = (m.digits | m.separators | minus) & in_fields;
    // A run of text starts where the column before holds no text or is in
    // the field before.
    const std::uint64_t starts = text & ~((text << 1) & ~first_columns);
    const std::uint64_t nonzero = m.digits & ~m.zeros;
    // A digit other than zero in the next column of the same field.
    const std::uint64_t nonzero_next = (nonzero & ~first_columns) >> 1;
    // A minus sign only first and before a digit 1-9, a whole part of at
    // least one digit, no leading zero.
    const std::uint64_t in_the_way = (minus & ~(starts & nonzero_next)) | (starts & m.separators) |
                                     (starts & m.zeros & (m.digits >> 1));
    return {text, starts, in_the_way, m.separators & in_fields, nonzero};
}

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

// Every placement a field of P decimals and width W can have, by its shape.
template <int P, int W>
struct placement_table {
    using s = shape<P, W>;
    std::array<std::array<placement, field_columns + 1>, s::max_whole + 1> at{};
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
[[gnu::always_inline]] inline void place_text(const char* text, unsigned whole,
                                              unsigned stop_and_decimals, char* out) {
#if TERVALEN_SIMD_SSSE3
    const placement& p = placements<P, W>.at[whole][stop_and_decimals];
    __m128i columns;
    std::memcpy(&columns, text, sizeof columns);
    const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(p.index));
    const __m128i fill = _mm_load_si128(reinterpret_cast<const __m128i*>(p.fill));
    const __m128i placed = _mm_or_si128(_mm_shuffle_epi8(columns, index), fill);
    std::memcpy(out, &placed, sizeof placed);
#elif TERVALEN_SIMD_NEON
    const placement& p = placements<P, W>.at[whole][stop_and_decimals];
    const uint8x16_t columns = vld1q_u8(reinterpret_cast<const std::uint8_t*>(text));
    const uint8x16_t index = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p.index));
    const uint8x16_t fill = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p.fill));
    vst1q_u8(reinterpret_cast<std::uint8_t*>(out), vorrq_u8(vqtbl1q_u8(columns, index), fill));
#else
    // Blanks, then the text from its first character on (what lies past
    // its kept decimals lands where the appended characters or the next
    // field go), then the full stop if the field has none and the zeros.
    std::memcpy(out, shape<P, W>::front.data(), 16);
    std::memcpy(out + shape<P, W>::stop - whole, text, 16);
    const appended& after = appended_after<P, W>[stop_and_decimals];
    std::memcpy(out + after.column, &after.word, sizeof after.word);
#endif
}

// Adds one in the last place of the placed text that starts at `first` and
// ends at `last`, a digit: trailing 9s become 0s, the full stop is passed
// over.  Returns false, when every digit is a 9 (the text would grow) or
// the carry reaches the minus sign, having changed only bytes of this text.
[[gnu::always_inline]] inline bool add_one_in_last_place(char* first, char* last) {
    if (*last != '9') {  // nine times in ten
        ++*last;
        return true;
    }
    char* q = last;
    for (; q > first && (*q == '9' || *q == '.'); --q) {
        if (*q == '9') *q = '0';
    }
    if (*q < '0' || *q == '9') return false;
    ++*q;
    return true;
}

// Field `index`: places its text at out and returns where the next field
// goes, or hands the field to the decimal path's field writer.
template <int index>
[[gnu::always_inline]] inline char* write_field(const char* columns, const column_masks& m,
                                                const placement_masks& pm, char* out) {
    constexpr field_layout f = record_fields[index];
    constexpr int P = f.decimals, W = f.output_width;
    using s = shape<P, W>;
    constexpr std::uint64_t columns_of_field = columns_of(f);
    const std::uint64_t starts = pm.starts & columns_of_field;
    const std::uint64_t separators = pm.separators & columns_of_field;
    // One run of text at most, nothing in the way, one full stop at most.
    // A blank field has no start: its first column, the column after its
    // text and its full stop all count as 64, so that it takes whole = 0
    // and no full stop, and reads its 16 columns (unused) from column 64.
    if (((starts & (starts - 1)) | (pm.in_the_way & columns_of_field) |
         (separators & (separators - 1))) != 0) {
        return out + write_decimal_line_field(columns, m, index, out);
    }
    // Adding its first column to a run of ones leaves the column after it.
    const std::uint64_t after_text = (pm.text & columns_of_field) + starts;
    const auto first = static_cast<unsigned>(std::countr_zero(starts));
    const auto end = static_cast<unsigned>(std::countr_zero(after_text));
    // The full stop, or the column after the text when there is none.
    const auto separator = static_cast<unsigned>(std::countr_zero(separators | after_text));
    const unsigned whole = separator - first;
    const unsigned stop_and_decimals = end - separator;
    bool round_up = false;
    if (stop_and_decimals > P + 1) {
        const char dropped = columns[separator + P + 1];
        if (dropped >= '5') {
            const bool half =
                dropped == '5' && ((pm.nonzero & (after_text - 1)) >> (separator + P + 2)) == 0;
            if (half) return out + write_decimal_line_field(columns, m, index, out);
            round_up = true;
        }
    }
    if (whole > s::max_whole) return out + write_decimal_line_field(columns, m, index, out);
    place_text<P, W>(columns + first, whole, stop_and_decimals, out);
    if (round_up && !add_one_in_last_place(out + s::stop - whole, out + W - 1)) {
        return out + write_decimal_line_field(columns, m, index, out);
    }
    return out + W;
}

// Writes the output line of the record whose columns are `columns`, CR LF
// included, to out (room for max_output_line bytes) and returns its length:
// the bytes write_decimal_line writes, with the same arguments and the same
// room.  Fields in order: a text wider than its field pushes the rest right.
// Out of line, so that the record loop around it stays small for the records
// that never come here (those in output form).
[[nodiscard, gnu::noinline]] inline std::size_t write_placed_line(const char* columns,
                                                                  const column_masks& masks,
                                                                  char* out) {
    const placement_masks pm = placement_masks_of(masks);
    char* o = out;
    o = write_field<0>(columns, masks, pm, o);
    o = write_field<1>(columns, masks, pm, o);
    o = write_field<2>(columns, masks, pm, o);
    o = write_field<3>(columns, masks, pm, o);
    o = write_field<4>(columns, masks, pm, o);
    o[0] = '\r';
    o[1] = '\n';
    return static_cast<std::size_t>(o + 2 - out);
}

}  // namespace TERVALEN_ISA_NAMESPACE
}  // namespace placed_line

using placed_line::write_placed_line;
