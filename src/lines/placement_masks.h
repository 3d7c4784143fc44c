// The masks the placement of a record's fields reads, found once for all
// five fields.
#pragma once

#include <cstdint>

#include "records/column_layout.h"
#include "records/column_masks.h"
#include "simd/constants_in_memory.h"
#include "simd/simd.h"

// The masks of all five fields are combined once (placement_masks): the
// columns of each field's text (digits, minus signs, full stops), where each
// run of text starts, and the columns that keep a field from being placed.
// Shifts across a field's edge can only mark a column of the neighbouring
// field as in the way, which sends that field to the field writer: never a
// wrong text, at most a slower one.

namespace placed_line {
inline namespace TERVALEN_ISA_NAMESPACE {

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

struct placement_masks {
    std::uint64_t text;        // digits, minus signs and full stops
    std::uint64_t starts;      // first column of each run of text within a field
    std::uint64_t in_the_way;  // columns that keep their field from being placed
    std::uint64_t separators;  // full stops
    std::uint64_t nonzero;     // digits other than zero
    std::uint64_t round_up;    // first dropped digits of 5 and more
};

// The full stops of the fields with `decimals` decimals from which the
// column decimals + 1 further on, where the first dropped digit stands, is
// still in the same field.
constexpr std::uint64_t stops_with_a_dropped_column(int decimals) {
    std::uint64_t m = 0;
    for (const field_layout& f : record_fields) {
        if (f.decimals != decimals) continue;
        for (int c = f.first_column; c + decimals + 1 < f.first_column + field_columns; ++c) {
            m |= std::uint64_t{1} << c;
        }
    }
    return m;
}
constexpr bool two_or_three_decimals() {
    for (const field_layout& f : record_fields) {
        if (f.decimals != 2 && f.decimals != 3) return false;
    }
    return true;
}
static_assert(two_or_three_decimals(), "the dropped columns are found for 2 and 3 decimals");

// The masks of the placement that no instruction takes as an immediate on
// aarch64, where each costs up to four instructions to build at every use
// in the record loop: read from memory there, one load each
// (masks_in_memory_on_aarch64).
struct placement_constants {
    std::uint64_t other_than_first_columns;
    std::uint64_t stops_with_a_dropped_column_2, stops_with_a_dropped_column_3;
};
inline constexpr placement_constants placement_constant_values = {
    ~first_columns, stops_with_a_dropped_column(2), stops_with_a_dropped_column(3)};

[[nodiscard, gnu::always_inline]] inline placement_masks placement_masks_of(const text_masks& m) {
    const placement_constants& k = masks_in_memory_on_aarch64(placement_constant_values);
    const std::uint64_t minus = m.minus_signs & in_fields;
    const std::uint64_t text = (m.digits | m.separators | minus) & in_fields;
    // A run of text starts where the column before holds no text or is in
    // the field before.
    const std::uint64_t starts = text & ~((text << 1) & k.other_than_first_columns);
    const std::uint64_t nonzero = m.digits & ~m.zeros;
    // A digit other than zero in the next column of the same field.
    const std::uint64_t nonzero_next = (nonzero & k.other_than_first_columns) >> 1;
    // A minus sign only first and before a digit 1-9, a whole part of at
    // least one digit, no leading zero.
    const std::uint64_t in_the_way = (minus & ~(starts & nonzero_next)) | (starts & m.separators) |
                                     (starts & m.zeros & (m.digits >> 1));
    return {text, starts, in_the_way, m.separators & in_fields, nonzero, 0};
}

}  // namespace TERVALEN_ISA_NAMESPACE
}  // namespace placed_line
