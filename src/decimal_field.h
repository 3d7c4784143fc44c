// The decimal path: a field's text written straight from the decimal value
// its digits spell, without the double, wherever the double cannot change
// the text; the few fields where it can go through the scanner and the
// number text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "column_masks.h"
#include "digit_runs.h"
#include "number_text.h"
#include "scan_field.h"
#include "simd.h"
#include "units_text.h"

// A field's digits spell its exact decimal value; at P decimals that value
// gives the text directly, except where the digits past the P-th decimal are
// exactly a half.  Only there do the last bits of the scanned double decide
// the text, and only there does the field go through scan_field_fast and the
// number text, which are bit-exact.
//
// Proof.  The scanner counts the digits before the first full stop as the
// whole part W and the k digits after it as the fraction F, so the field's
// decimal value is x = W + F / 10^k, and its digits D = W * 10^k + F.  W has
// at most ten digits and is exact in the double.  With a full stop in the
// field at most nine columns hold digits: k <= 9 and D < 10^9.  Let u = 2^-53
// and v the scanned magnitude (the double before its sign).
//
//   1. |v - x| <= 30u * x.  The place factor after j fraction digits is
//      10^-j (1 + t_j) with |t_j| <= 2j u: 0.1 is stored with a relative
//      error of at most u, and each of the j - 1 products adds one rounding.
//      Each place product d * place adds one more rounding: within 20u of
//      d * 10^-j for j <= 9.  The k sums of nonnegative terms add at most
//      (1 + u)^k - 1 < 9.1u of the total.  So |v - x| <= (20u + 9.1u (1 +
//      20u)) x <= 30u * x.
//   2. The number text rounds v to 17 significant digits first, R(v), which
//      moves it by at most half a unit of the 17th digit: 5e-17 * v.  So
//      |R(v) - x| < (3.331e-15 + 5.01e-17) x < 3.4e-15 * x, and with
//      t = x * 10^P the text is the nearest integer, halves up, to
//      T = R(v) * 10^P, where |T - t| < 3.4e-15 * t.
//   3. k <= P: t = D * 10^(P-k) is an integer below 10^13 (ten digits, three
//      decimals), so |T - t| < 0.034 and T rounds to t.
//   4. k > P, s = k - P: t = q + r / 10^s with q = W * 10^P + F div 10^s and
//      r = F mod 10^s.  Here D < 10^9, so t < 10^(9-s) and
//      |T - t| < 3.4e-6 * 10^-s.  When r differs from the half 5 * 10^(s-1),
//      t lies at least 10^-s from q + 1/2, so T lies on the same side of it
//      as t and within 1/2 of q or q + 1: T rounds to q + (r > half).  When
//      r is the half, T may fall on either side of q + 1/2 by the double's
//      last bits alone: that field takes the double.
//   5. Sign.  The scanned value is below zero exactly when a minus sign stands
//      before the first full stop and D > 0 (then v >= x (1 - 30u) > 0); the
//      text writes the sign then, also when all written digits are zero.
//      D = 0 scans to a zero of either sign, written "0" and P zero decimals
//      without a sign, as the units 0 give it.
// The count of 10^-P units and the sign then go to the same writer as the
// number text's own result, so padding and overflow are the same too.

inline namespace TERVALEN_ISA_NAMESPACE {

namespace decimal_path {

using units_text::pow10;

// Number of set bits of a ten-bit mask, two table look-ups (a plain x86-64
// has no population count instruction).
inline constexpr unsigned char bits_in_five[32] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                                   1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5};
[[gnu::always_inline]] inline int bit_count(unsigned ten_bits) {
    return bits_in_five[ten_bits & 31] + bits_in_five[ten_bits >> 5];
}

// The characters a moved field text gets after its last column, in the low
// bytes of a word: `zeros` zero decimals, behind a full stop when `separator`.
constexpr std::uint32_t appended(bool separator, int zeros) {
    std::uint32_t word = 0;
    int at = 0;
    if (separator) word |= std::uint32_t{'.'} << (8 * at++);
    for (int i = 0; i < zeros; ++i) word |= std::uint32_t{'0'} << (8 * at++);
    return word;
}

// appended(separator, zeros) for every case, so that it costs one load.
inline constexpr std::uint32_t appended_table[2][4] = {
    // at most 3 zeros
    {appended(false, 0), appended(false, 1), appended(false, 2), appended(false, 3)},
    {appended(true, 0), appended(true, 1), appended(true, 2), appended(true, 3)},
};

// The run of a field that is a plain number: blanks apart, an optional
// minus sign, a whole part of at least one digit without leading zeros (a
// lone "0" aside), and optionally a full stop and decimals, all in one run,
// with some digit other than zero when there is a minus sign.
struct plain_number {
    int first;      // the first digit's column
    int last;       // the last digit's column
    int separator;  // the full stop's column, or last + 1 when there is none
    bool has_separator;
    bool minus;  // a minus sign stands at first - 1
};

// Whether the field with masks c is a plain number, and its run when it is.
[[gnu::always_inline]] inline bool find_plain_number(const field_masks& c, plain_number* n) {
    const unsigned digits = c.digits, separators = c.separators;
    const unsigned body = digits | separators;
    if (digits == 0 || (separators & (separators - 1)) != 0) return false;
    n->first = std::countr_zero(body);
    const unsigned run = body >> n->first;
    if ((run & (run + 1)) != 0) return false;
    n->last = std::bit_width(body) - 1;
    n->has_separator = separators != 0;
    n->separator = std::countr_zero(separators | (2u << n->last));
    const int whole_digits = n->separator - n->first;
    if (whole_digits == 0 || (whole_digits > 1 && (c.zeros >> n->first & 1) != 0)) return false;
    // Every column outside the run is a blank, but a minus sign just before
    // it, and then some digit is not zero.
    n->minus = c.others != 0;
    return !n->minus ||
           (c.others == (c.minus_signs & (1u << n->first >> 1)) && (digits & ~c.zeros) != 0);
}

// Adds one in the last place of the moved text that ends at `last`: each 9
// before it turns into 0 and the full stop is passed over.  Returns false
// when every digit is a 9, as the text then grows a digit in front.
[[gnu::always_inline]] inline bool add_one_in_last_place(char* moved, char* last) {
    char* q = last;
    while (q != moved && (*q == '9' || *q == '.')) {
        if (*q == '9') *q = '0';
        --q;
    }
    if (*q < '0' || *q == '9') return false;
    ++*q;
    return true;
}

// The field text when it can be moved into place as it stands: a plain
// number (find_plain_number).  Then the decimal path's count of units (k
// decimals) is
//   - k <= P: whole * 10^P + decimals * 10^(P-k), whose text is the field's
//     own characters followed by P - k zeros (and a full stop before them
//     when the field has none);
//   - k > P, the dropped digits below the half (the first one below 5):
//     the count of the first P decimals, whose text is the field's
//     characters up to the P-th decimal;
//   - k > P, the dropped digits above the half (the first one 5 or more,
//     the others not all zero): that count plus one, whose text is the same
//     characters with one added in the last place (add_one_in_last_place);
//     when every digit is a 9 the text grows a digit in front, which this
//     path leaves to the digits.
// The minus sign stays just in front of the first digit, as the writer puts
// it, and is written because the value is not zero.  The text must fit its
// width.  Returns 0 when the field is not of that form, having written
// nothing that the caller's writing of the field would not replace; the
// text's width otherwise.  Reads 16 bytes from up to text + 9 on; stores 16
// bytes at out and 16 from where the text starts in out.
template <int P, std::size_t width>
[[gnu::always_inline]] inline std::size_t write_moved(const char* text, const field_masks& c,
                                                      char* out) {
    plain_number n;
    if (!find_plain_number(c, &n)) return 0;
    const int decimals = n.has_separator ? n.last - n.separator : 0;
    int end = n.last;  // the last column moved
    int zeros = 0;
    bool round_up = false;
    if (decimals <= P) {
        zeros = P - decimals;
    } else {
        end = n.separator + P;
        if (text[end + 1] >= '5') {
            // Exactly the half (5, then zeros only): the digits decide.
            if (text[end + 1] == '5' && ((c.digits & ~c.zeros) >> (end + 2)) == 0) return 0;
            round_up = true;
        }
    }
    const int after_length = zeros + !n.has_separator;
    const int start = n.first - n.minus;
    const int length = end - start + 1 + after_length;
    if (length > static_cast<int>(width)) return 0;

    // Blanks, the moved characters, the appended ones; what the 16-byte
    // moves leave past the width belongs to the next field or the line end,
    // which are written later.
    std::memcpy(out, "                ", 16);
    char* const moved = out + width - length;
    std::memcpy(moved, text + start, 16);
    const std::uint32_t after = appended_table[!n.has_separator][zeros];
    std::memcpy(out + width - after_length, &after, sizeof after);
    if (round_up && !add_one_in_last_place(moved, moved + (end - start))) return 0;
    return width;
}

// The text of a field whose digits past the P-th decimal are exactly a half:
// the double decides.  The masks come as values, the ones the scanner needs: a reference would
// keep every field's masks in memory for this rare call.
template <int P, std::size_t width>
[[gnu::noinline]] std::size_t write_by_double(const char* text, unsigned digits,
                                              unsigned separators, unsigned minus_signs,
                                              char* out) {
    const field_masks c{digits, 0, separators, minus_signs, 0};
    return write_number_field(scan_field_value(text, c), P, static_cast<int>(width), out);
}

// The text of any field, from the count of units its digits spell.
template <int P, std::size_t width>
[[gnu::always_inline]] inline std::size_t write_by_digits(const char* text, const field_masks& c,
                                                          char* out) {
    // Columns before the first full stop are the whole part; a full stop
    // column of 10 means there is none.
    const unsigned digits = c.digits;
    const int separator = std::countr_zero(c.separators | (1u << field_columns));
    const unsigned whole_part = (1u << separator) - 1;
    const unsigned fraction_digits = digits & ~whole_part;  // the full stop is no digit
    const std::uint64_t whole = digits_value(text, digits & whole_part);
    std::uint64_t units = whole * pow10[P];
    bool nonzero = whole != 0;
    if (fraction_digits != 0) {
        const int k = bit_count(fraction_digits);
        const std::uint64_t fraction = digits_value(text, fraction_digits);
        nonzero |= fraction != 0;
        if (k <= P) {
            units += fraction * pow10[P - k];
        } else {
            const std::uint64_t dropped = pow10[k - P];
            const std::uint64_t rest = fraction % dropped;
            const std::uint64_t half = dropped / 2;
            if (rest == half) {
                return write_by_double<P, width>(text, c.digits, c.separators, c.minus_signs, out);
            }
            units += fraction / dropped + (rest > half ? 1 : 0);
        }
    }
    const bool minus = (c.minus_signs & whole_part) != 0 && nonzero;
    return units_text::write_scaled_field<P>(units, minus, width, out);
}

template <int P, std::size_t width>
[[gnu::always_inline]] inline std::size_t write_field(const char* text, const field_masks& c,
                                                      char* out) {
    if (const std::size_t moved = write_moved<P, width>(text, c, out)) return moved;
    return write_by_digits<P, width>(text, c, out);
}

template <std::size_t... I>
[[gnu::always_inline]] inline std::size_t write_fields(const char* columns,
                                                       const column_masks& masks, char* out,
                                                       std::index_sequence<I...>) {
    char* o = out;
    const std::uint64_t others = other_columns(masks);
    // Fields in order: a text wider than its field pushes the rest right.
    ((o += write_field<record_fields[I].decimals, record_fields[I].output_width>(
          columns + record_fields[I].first_column,
          masks_of_field(masks, others, record_fields[I].first_column), o)),
     ...);
    return static_cast<std::size_t>(o - out);
}

}  // namespace decimal_path

// Writes the output line of the record whose columns are `columns`, CR LF
// included, to out (room for max_output_line bytes), and returns its length:
// the same bytes as the five fields scanned by scan_field and written by
// write_number_field.  `masks` are the record's masks, every column past
// the piece's end and from record_columns on a blank.  `columns` has
// record_copy_bytes readable bytes; those from record_columns on are read
// (16-byte moves out of field 5) but decide no byte of the line: a moved
// field keeps only its own columns, the rest lands past its width, where
// the next field or the line end overwrites it or the line has ended.
[[gnu::always_inline]] inline std::size_t write_decimal_line(const char* columns,
                                                             const column_masks& masks, char* out) {
    std::size_t length = decimal_path::write_fields(columns, masks, out,
                                                    std::make_index_sequence<record_field_count>());
    out[length++] = '\r';
    out[length++] = '\n';
    return length;
}

// Field `index` (0 to record_field_count - 1) of the same record, written
// as write_decimal_line writes it when the fields before it fit their
// widths: its text right-aligned in its width, to out (room for
// max_field_text bytes); returns its length.  For the whole-record path
// (placed_line.h), which hands over the fields it does not place itself.
[[nodiscard]] inline std::size_t write_decimal_line_field(const char* columns,
                                                          const column_masks& masks, int index,
                                                          char* out) {
    const std::uint64_t others = other_columns(masks);
    const auto by_digits = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        constexpr field_layout f = record_fields[I];
        return decimal_path::write_by_digits<f.decimals, f.output_width>(
            columns + f.first_column, masks_of_field(masks, others, f.first_column), out);
    };
    switch (index) {
        case 0:
            return by_digits(std::integral_constant<std::size_t, 0>{});
        case 1:
            return by_digits(std::integral_constant<std::size_t, 1>{});
        case 2:
            return by_digits(std::integral_constant<std::size_t, 2>{});
        case 3:
            return by_digits(std::integral_constant<std::size_t, 3>{});
        default:
            return by_digits(std::integral_constant<std::size_t, 4>{});
    }
}

// One field by the decimal path: the text of the ten columns at text with
// `decimals` (2 or 3) decimals, right-aligned in `width` (10 or 16), to out
// (room for max_field_text bytes); returns its length.  For tests and
// benchmarks; the record loop writes whole lines.
inline std::size_t write_decimal_field(const char* text, int decimals, int width, char* out) {
    // The field alone at the start of a window of blanks, classified as the
    // record loop classifies its records.
    char window[record_copy_bytes];
    std::memset(window, ' ', sizeof window);
    std::memcpy(window, text, field_columns);
    const column_masks all = classify_columns(window);
    const field_masks c = masks_of_field(all, other_columns(all), 0);
    if (decimals == 2) {
        return width == 16 ? decimal_path::write_field<2, 16>(window, c, out)
                           : decimal_path::write_field<2, 10>(window, c, out);
    }
    return width == 16 ? decimal_path::write_field<3, 16>(window, c, out)
                       : decimal_path::write_field<3, 10>(window, c, out);
}

}  // namespace TERVALEN_ISA_NAMESPACE
