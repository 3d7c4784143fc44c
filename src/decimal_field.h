// The decimal path: a field's text written straight from the decimal value
// its digits spell, without the double, wherever the double cannot change
// the text; the few fields where it can go through the scanner and the
// number text.
#pragma once

#include <bit>
#include <cstddef>

#include "column_masks.h"

// Writes the output line of the record whose columns are `columns`, CR LF
// included, to out (room for max_output_line bytes), and returns its length:
// the same bytes as the five fields scanned by scan_field and written by
// write_number_field.  `masks` are the record's masks, every column past
// the piece's end and from record_columns on a blank.  `columns` has
// record_copy_bytes readable bytes; those from record_columns on are read
// (16-byte moves out of field 5) but decide no byte of the line: a moved
// field keeps only its own columns, the rest lands past its width, where
// the next field or the line end overwrites it or the line has ended.
[[nodiscard]] std::size_t write_decimal_line(const char* columns, const column_masks& masks,
                                             char* out);

// Whether the record goes to the negative file: its key field has a minus
// sign before its first full stop and a digit other than zero, which is
// exactly when the scanned key is below zero.
[[nodiscard]] inline bool is_negative_key(const column_masks& masks) {
    const int first = record_fields[key_field].first_column;
    const unsigned separators = field_bits(masks.separators, first);
    const unsigned whole_part = (1u << std::countr_zero(separators | (1u << field_columns))) - 1;
    const unsigned nonzero_digits = field_bits(masks.digits & ~masks.zeros, first);
    return (field_bits(masks.minus_signs, first) & whole_part) != 0 && nonzero_digits != 0;
}

// Field `index` (0 to record_field_count - 1) of the same record, written
// as write_decimal_line writes it when the fields before it fit their
// widths: its text right-aligned in its width, to out (room for
// max_field_text bytes); returns its length.  For the whole-record path
// (placed_line.h), which hands over the fields it does not place itself.
[[nodiscard]] std::size_t write_decimal_line_field(const char* columns, const column_masks& masks,
                                                   int index, char* out);

// One field by the decimal path: the text of the ten columns at text with
// `decimals` (2 or 3) decimals, right-aligned in `width` (10 or 16), to out
// (room for max_field_text bytes); returns its length.  For tests and
// benchmarks; the record loop writes whole lines.
[[nodiscard]] std::size_t write_decimal_field(const char* text, int decimals, int width, char* out);
