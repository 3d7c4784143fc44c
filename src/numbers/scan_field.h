// Field scanning: one fixed column range of a line turned into a double.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "numbers/digit_runs.h"
#include "records/column_layout.h"
#include "records/column_masks.h"

// The literal reference scanner: every other way this program turns a field
// into a number must give its value bit for bit.  It scans columns
// first..last (inclusive, zero-based) of line into *out with the tolerant
// rules of the record format: only digits, '-' and the first `separator`
// matter, everything else is passed over.  Each arithmetic step is a
// separate double operation, in a fixed order, so the value is part of the
// file format, last bit included.  Returns 0 when a digit was found, 1 when
// none was (or the range is empty).  Every column of the range is read; a
// terminating zero does not stop the scan.
//
// The record loop does not call it: it runs in the tests' literal model of
// the whole conversion (tests/literal_model.h), in the property and
// exhaustive tests of scan_field_fast, in the fuzz targets and in the
// micro-benchmarks.
std::int16_t scan_field(const char* line, std::int32_t first, std::int32_t last,
                        std::int32_t separator, double* out);

// Most digits a fraction can have in a field: the separator takes a column.
inline constexpr int max_fraction_digits = field_columns - 1;

// place_products[k][d] is the product d * place that the scanner adds for
// digit d in fraction position k (0 = first after the separator), where place
// starts at 0.1 and is multiplied by 0.1, rounded, after each digit.  Built
// with the same double operations the scanner makes, so every entry is the
// very double it would compute.
struct fraction_table {
    double place_products[max_fraction_digits][10];
};

inline constexpr fraction_table fraction_places = [] {
    fraction_table table{};
    double place = 0.1;
    for (int k = 0; k < max_fraction_digits; ++k) {
        for (int d = 0; d < 10; ++d) table.place_products[k][d] = d * place;
        place = place * 0.1;
    }
    return table;
}();

inline namespace TERVALEN_ISA_NAMESPACE {

// The value scan_field(text, 0, field_columns - 1, '.', &v) stores, for the
// field whose ten columns are at text and whose masks are `masks`: integer
// arithmetic for the whole part and precomputed place products for the
// fraction; bit-identical to the scanner for every possible field text.  The
// decimal path uses it for the fields whose text it leaves to the double
// (decimal_field.h).  Reads 16 bytes from text on.
[[gnu::always_inline]] inline double scan_field_value(const char* text, const field_masks& masks) {
    // Columns before the first separator form the whole part; a separator
    // column of 10 means there is none.
    const int separator = std::countr_zero(masks.separators | (1u << field_columns));
    const unsigned whole_part = (1u << separator) - 1;
    const unsigned whole_digits = masks.digits & whole_part;
    const unsigned fraction_digits = masks.digits & ~whole_part;  // the separator is no digit

    // The whole part needs no floating point: value * 10 + digit is exact in
    // doubles while it stays below 2^53, and ten digits stay below 10^10.
    const std::uint64_t whole = digits_value(text, whole_digits);

    // The fraction adds its place products one by one, in order, onto the
    // whole value (at most 10^10, so converted as a signed integer, which
    // takes one instruction); the sums round as the scanner's do.
    double value = static_cast<double>(static_cast<std::int64_t>(whole));
    int position = 0;
    for (unsigned m = fraction_digits; m != 0; m &= m - 1) {
        value += fraction_places.place_products[position++][text[std::countr_zero(m)] - '0'];
    }
    return (masks.minus_signs & whole_part) != 0 ? -value : value;
}

// The ten columns at text as the first field of a record of blanks,
// classified as the record loop classifies its records: the one field of a
// call for tests, fuzzing and benchmarks.
struct field_alone {
    char window[record_copy_bytes];
    field_masks masks;
    explicit field_alone(const char* text) {
        std::memset(window, ' ', sizeof window);
        std::memcpy(window, text, field_columns);
        const column_masks all = classify_columns(window);
        masks = masks_of_field(all, 0);
    }
};

// The same for the ten columns at text alone.
inline double scan_field_fast(const char* text) {
    const field_alone field(text);
    return scan_field_value(field.window, field.masks);
}

}  // namespace TERVALEN_ISA_NAMESPACE
