// Lines: the whole way from a piece to its output line and the choice of
// output file.
#pragma once

#include <cstddef>

#include "column_layout.h"
#include "column_masks.h"
#include "decimal_field.h"
#include "number_text.h"
#include "pieces.h"
#include "placed_line.h"
#include "verbatim_line.h"

// An output line is five number texts, each at least its width, plus CR LF;
// the field writers may store a few blanks more than they keep.
inline constexpr std::size_t max_output_line = record_field_count * max_field_text + 2;

// Writes the output line of piece p to destination[0] when it goes to the
// positive file, to destination[1] when it goes to the negative file (each
// with room for max_output_line bytes), stores which in *negative and
// returns the line's length.  Columns at or past the end of the piece's
// content read as blanks, so a short line never picks up digits of an
// earlier, longer one.  A record already in output form is copied; any
// other is written by the decimal path.
[[nodiscard]] std::size_t format_piece(const piece& p, char* const destination[2], bool* negative);

// The same for a record whose columns are read where they stand: `columns`
// has record_copy_bytes readable bytes, of which the first record_columns
// are the record's; `masks` are those columns' masks with every
// column from record_columns on a blank, as classify_columns gives them for
// format_piece's copy.  The bytes from record_columns on may be anything:
// they are read, but no byte of the line depends on them.
// Inline, so that the record loop calls the two writers directly.
[[nodiscard]] inline std::size_t format_record(const char* columns, const column_masks& masks,
                                               char* const destination[2], bool* negative) {
    if (write_verbatim_line(columns, masks, destination, negative)) return record_columns + 2;
    *negative = is_negative_key(masks);
    return write_placed_line(columns, masks, destination[*negative]);
}
