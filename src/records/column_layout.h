// The column layout of a record: where the five fields stand in a piece,
// how wide and with how many decimals each is written, and which one routes
// the record.  Columns count from zero.
#pragma once

#include <cstddef>
#include <cstdint>

// Width of every field of a source record.
inline constexpr int field_columns = 10;

inline constexpr int record_field_count = 5;

struct field_layout {
    int first_column;  // zero-based; every field is field_columns wide
    int output_width;  // text is right-aligned in this many characters
    int decimals;
};

// No byte of a line depends on columns 0-5 or on those from 56 on, though
// the vector code reads them.  While every number fits its
// width, output field i ends in the same column as source field i.
inline constexpr field_layout record_fields[record_field_count] = {
    {6, 16, 2}, {16, 10, 2}, {26, 10, 3}, {36, 10, 3}, {46, 10, 3},
};

// The field whose sign chooses the output file.
inline constexpr int key_field = 2;

// Columns of a piece that the fields read: 0 up to the end of the last field.
inline constexpr std::size_t record_columns = 56;

static_assert(record_fields[record_field_count - 1].first_column + field_columns == record_columns);

// The columns of field f, as bits of a record's 64-bit column masks.
constexpr std::uint64_t columns_of(const field_layout& f) {
    return ((std::uint64_t{1} << field_columns) - 1) << f.first_column;
}

// Bytes of a record that are classified at once: the columns of the fields
// and blanks up to a whole number of 16-byte blocks.
inline constexpr std::size_t record_window = 64;

// Bytes of a record's copy: the window and 16 more, so that a 16-byte move
// from anywhere in a field stays inside.
inline constexpr std::size_t record_copy_bytes = record_window + 16;
