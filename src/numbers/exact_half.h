// The one choice of a field's text that rests on the last bits of the
// scanned double: a field whose digits past the P-th decimal are exactly a
// half.  Both the field writer (decimal_field.h) and the placement
// (placed_line.h) leave it to exact_half_rounds_up.
#pragma once

#include <cmath>
#include <cstdint>

#include "numbers/number_text.h"
#include "numbers/proof_bounds.h"
#include "numbers/scan_field.h"
#include "numbers/units_text.h"
#include "records/column_masks.h"
#include "simd/simd.h"

// Let the field's kept digits count q units of 10^-P and its dropped
// digits be exactly a half, so that its decimal value is x = (q + 1/2) /
// 10^P, and let v be the scanned double.  The text is the number text of v
// (decimal_field.h, step 4): q or q + 1 units, with the sign of v, which is
// the field's, as the digit 5 is no zero.
//   1. q + 1 is written exactly when R(|v|) * 10^P >= q + 1/2, R being the
//      17-digit rounding of the number text: that rounding lies within
//      3.4e-15 (q + 1/2) of q + 1/2 (decimal_field.h, step 2), so the text
//      is q or q + 1, and reaches_half_above tells which, exactly.
//   2. It needs q, which the double gives: |v| lies within 30u |x| of x
//      (decimal_field.h, step 1), so |v| * 10^P, rounded once more, lies
//      within 31u (q + 1) < 1/2 of q + 1/2 (q < 10^13: ten digits and three
//      decimals at most), and its integer part is q.
namespace exact_half_bounds {
using proof_bounds::unit_roundoff;
// Step 2: 30u of the scan and one rounding of the product, at the largest q.
static_assert((30 * unit_roundoff * (1 + unit_roundoff) + unit_roundoff) * 1e13 < 0.5);
static_assert(31 * unit_roundoff * 1e13 < 0.5);
// reaches_half_above takes units below 10^15.
static_assert(1e13 < 1e15);
}  // namespace exact_half_bounds

inline namespace TERVALEN_ISA_NAMESPACE {

// Whether the field at `text` (ten columns; 16 bytes readable), whose masks
// are `digits`, `separators` and `minus_signs` (ten bits each) and whose
// digits past the P-th decimal are exactly a half, is written with q + 1
// units rather than q.  The masks come as values, the ones the scanner
// needs: a reference would keep every field's masks in memory for this
// rare call.
template <int P>
[[gnu::noinline]] bool exact_half_rounds_up(const char* text, unsigned digits, unsigned separators,
                                            unsigned minus_signs) {
    const double value = scan_field_value(text, field_masks{digits, 0, separators, minus_signs});
    constexpr double scale = static_cast<double>(units_text::pow10[P]);  // exact
    const auto units = static_cast<std::uint64_t>(std::fabs(value) * scale);
    return reaches_half_above(value, units, P);
}

}  // namespace TERVALEN_ISA_NAMESPACE
