// Fields: where the five numbers of a record stand in a piece, which one
// routes the record, and how a record is written as one output line.
#pragma once

#include <cstddef>

#include "number_text.h"
#include "pieces.h"

inline constexpr int record_field_count = 5;

struct field_layout {
    int first_column;  // zero-based; every field is field_columns wide
    int output_width;  // text is right-aligned in this many characters
    int decimals;
};

// Columns 0-5 and from 56 on are never read.  While every number fits its
// width, output field i ends in the same column as source field i.
inline constexpr field_layout record_fields[record_field_count] = {
    {6, 16, 2}, {16, 10, 2}, {26, 10, 3}, {36, 10, 3}, {46, 10, 3},
};

// The field whose sign chooses the output file.
inline constexpr int key_field = 2;

// Columns of a piece that the fields read: 0 up to the end of the last field.
inline constexpr std::size_t record_columns = 56;

// An output line is five number texts, each at least its width, plus CR LF;
// the field writers may store a few blanks more than they keep.
inline constexpr std::size_t max_output_line = record_field_count * max_field_text + 2;

struct record {
    double field[record_field_count];
};

// Scans the five fields of a piece.  Columns at or past the end of the
// piece's content read as blanks, so a short line never picks up digits of
// an earlier, longer one.
record scan_record(const piece& p);

// A record goes to the negative file when its key field is below zero; -0.0
// is not below zero.
inline bool is_negative_record(const record& r) {
    return r.field[key_field] < 0.0;
}

// Writes the output line of r, CR LF included, to out (room for
// max_output_line bytes) and returns its length.
std::size_t format_record(const record& r, char* out);

// The whole way from a piece to its output line: writes the line to
// destination[0] when it goes to the positive file, to destination[1] when
// it goes to the negative file (each with room for max_output_line bytes),
// stores which in *negative and returns the line's length.  A record already
// in output form is copied; any other is scanned and formatted.
std::size_t format_piece(const piece& p, char* const destination[2], bool* negative);
