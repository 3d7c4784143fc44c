// A record whose five fields already stand in the form the output line gives
// them is its own output line: the fast path for sources written by a
// fixed-width formatter, this tool's own output included.
#pragma once

#include "column_masks.h"

// When every field of the record in `columns` is in output form, writes the
// output line with its CR LF to destination[0] for the positive file or
// destination[1] for the negative file, stores which in *negative and
// returns true.  Returns false, writing nothing, when some field is not.
// `masks` are the record's masks, every column past the piece's end and
// from record_columns on a blank; of the bytes, only the fields' columns
// are read.
[[nodiscard]] bool write_verbatim_line(const char* columns, const column_masks& masks,
                                       char* const destination[2], bool* negative);
