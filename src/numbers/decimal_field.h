// The decimal path: a field's text written straight from the decimal value
// its digits spell, without the double, wherever the double cannot change
// the text; the few fields where it can go through the scanner and the
// number text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "numbers/digit_runs.h"
#include "numbers/exact_half.h"
#include "numbers/number_text.h"
#include "numbers/scan_field.h"
#include "numbers/units_text.h"
#include "records/column_masks.h"
#include "simd/simd.h"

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
//      last bits alone: exact_half_rounds_up decides from the double
//      (exact_half.h).
//   5. Sign.  The scanned value is below zero exactly when a minus sign stands
//      before the first full stop and D > 0 (then v >= x (1 - 30u) > 0); the
//      text writes the sign then, also when all written digits are zero.
//      D = 0 scans to a zero of either sign, written "0" and P zero decimals
//      without a sign, as the units 0 give it.
// The count of 10^-P units and the sign then go to the same writer as the
// number text's own result, so padding and overflow are the same too.
namespace decimal_field_bounds {
using proof_bounds::roundings;
using proof_bounds::unit_roundoff;
constexpr double u = unit_roundoff;
// Step 1: 0.1 is the double nearest 1/10, within u of it; the place after
// j digits has j such errors and j - 1 roundings, within 2j u; its product
// with a digit one more rounding, within 20u for j <= 9; the k <= 9 sums at
// most 9.1u of the total.
static_assert(proof_bounds::within_one_rounding(0.1, 1, 10));
constexpr bool places_within_bounds() {
    for (int j = 1; j <= max_fraction_digits; ++j) {
        if (!(roundings(2 * j - 1) <= 2 * j * u)) return false;
        if (!((1 + 2 * j * u) * (1 + u) - 1 <= 20 * u)) return false;
    }
    return true;
}
static_assert(max_fraction_digits == 9 && places_within_bounds());
static_assert(roundings(max_fraction_digits) < 9.1 * u);
static_assert(20 * u + 9.1 * u * (1 + 20 * u) <= 30 * u);
// Ten whole digits are exact in a double.
static_assert(1e10 < 0x1p53);
// Step 2: R moves v by at most 5e-17 v, v at most (1 + 30u) x.
static_assert(30 * u < 3.331e-15 && 5e-17 * (1 + 30 * u) < 5.01e-17);
static_assert(3.331e-15 + 5.01e-17 < 3.4e-15);
// Step 3: t below 10^13 moves by less than 0.034 < 1/2.
static_assert(3.4e-15 * 1e13 <= 0.034 && 0.034 < 0.5);
// Step 4: t below 10^(9 - s) moves by less than 3.4e-6 * 10^-s, less than
// the 10^-s that separates it from q + 1/2.
static_assert(3.4e-15 * 1e9 <= 3.4e-6 && 3.4e-6 < 1);
}  // namespace decimal_field_bounds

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
            // Exactly a half: the scanned double decides (exact_half.h).
            const bool up =
                rest == half ? exact_half_rounds_up<P>(text, c.digits, c.separators, c.minus_signs)
                             : rest > half;
            units += fraction / dropped + (up ? 1 : 0);
        }
    }
    const bool minus = (c.minus_signs & whole_part) != 0 && nonzero;
    return units_text::write_scaled_field<P>(units, minus, width, out);
}

}  // namespace decimal_path

// Field `index` (0 to record_field_count - 1) of the record whose columns
// are `columns`: its text right-aligned in its width, or wider when it does
// not fit, to out (room for max_field_text bytes); returns its length.  The
// same text as the field scanned by scan_field and written by
// write_number_field.  `masks` are the record's masks (column_masks, every
// column past the piece's end and from record_columns on a blank, or the
// text_masks of them): the field writer reads its digits, zeros, full
// stops and minus signs.  The whole-record path (placed_line.h) hands it
// the fields it does not place itself.
template <class Masks>
[[nodiscard]] inline std::size_t write_decimal_line_field(const char* columns, const Masks& masks,
                                                          int index, char* out) {
    const auto by_digits = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        constexpr field_layout f = record_fields[I];
        return decimal_path::write_by_digits<f.decimals, f.output_width>(
            columns + f.first_column, masks_of_field(masks, f.first_column), out);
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

// The output line of the same record by this field writer alone, CR LF
// included, to out (room for max_output_line bytes); returns its length.
// Fields in order: a text wider than its field pushes the rest right.  For
// tests and benchmarks, beside the whole-record path.
inline std::size_t write_decimal_line(const char* columns, const column_masks& masks, char* out) {
    char* o = out;
    for (int index = 0; index < record_field_count; ++index) {
        o += write_decimal_line_field(columns, masks, index, o);
    }
    o[0] = '\r';
    o[1] = '\n';
    return static_cast<std::size_t>(o + 2 - out);
}

// One field by the same writer: the text of the ten columns at text with
// `decimals` (2 or 3) decimals, right-aligned in `width` (10 or 16), to out
// (room for max_field_text bytes); returns its length.  For tests, fuzzing
// and benchmarks; the record loop writes whole lines.
inline std::size_t write_decimal_field(const char* text, int decimals, int width, char* out) {
    const field_alone field(text);
    if (decimals == 2) {
        return width == 16 ? decimal_path::write_by_digits<2, 16>(field.window, field.masks, out)
                           : decimal_path::write_by_digits<2, 10>(field.window, field.masks, out);
    }
    return width == 16 ? decimal_path::write_by_digits<3, 16>(field.window, field.masks, out)
                       : decimal_path::write_by_digits<3, 10>(field.window, field.masks, out);
}

}  // namespace TERVALEN_ISA_NAMESPACE
