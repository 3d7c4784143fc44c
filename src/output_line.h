// Lines: the whole way from a piece to its output line and the choice of
// output file.
#pragma once

#include <cstddef>

#include "column_layout.h"
#include "number_text.h"
#include "pieces.h"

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
