// Lines: the whole way from a piece to its output line and the choice of
// output file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lines/placed_line.h"
#include "lines/record_kernel.h"
#include "lines/verbatim_line.h"
#include "numbers/decimal_field.h"
#include "numbers/number_text.h"
#include "records/column_layout.h"
#include "records/column_masks.h"
#include "records/pieces.h"
#include "records/records_in_place.h"

inline namespace TERVALEN_ISA_NAMESPACE {

// Whether the record goes to the negative file: its key field has a minus
// sign before its first full stop (anywhere when it has none) and a digit
// other than zero, which is exactly when the scanned key is below zero.
// Taken on the record's masks as they stand: x ^ (x - 1) keeps the columns
// up to the lowest set bit of x, and all of them when x is zero; the full
// stop's own column holds no minus sign.  Both halves are found before
// they are combined, so that the choice of file costs no branch.
[[nodiscard, gnu::always_inline]] inline bool is_negative_key(const column_masks& masks) {
    constexpr std::uint64_t key = columns_of(record_fields[key_field]);
    const std::uint64_t separators = masks.separators & key;
    const std::uint64_t up_to_first_separator = separators ^ (separators - 1);
    const bool minus = (masks.minus_signs & key & up_to_first_separator) != 0;
    const bool nonzero = (masks.digits & ~masks.zeros & key) != 0;
    return minus & nonzero;
}

// The output line of a record whose columns are read where they stand, as
// format_piece below writes it: `columns` has record_copy_bytes readable
// bytes, of which the first `length` (at most record_columns) are the
// record's; `window` are the masks of its first record_window bytes as they
// stand.  The bytes past the record's own may be anything: they are read,
// but no byte of the line depends on them.  *verbatim tells whether the line
// is the record's columns as they stand (verbatim_line.h).
[[nodiscard, gnu::always_inline]] inline std::size_t format_record(const char* columns,
                                                                   const column_masks& window,
                                                                   unsigned length,
                                                                   char* const destination[2],
                                                                   bool* negative, bool* verbatim) {
    // Past the record's own columns, the masks are blanks; the key field's
    // columns are the record's own or blanks.
    const column_masks masks = own_columns(window, length);
    *negative = is_negative_key(masks);
    char* const out = destination[*negative];
    *verbatim = length == record_columns && write_verbatim_line(columns, window, out);
    if (*verbatim) return record_columns + 2;
    // Any other record: its fields placed whole where they can be, the rest
    // by the decimal path, field by field.  A line that ends before the last
    // field's end has blanks in its later columns, and no field is copied
    // as it stands.
    return write_placed_line(columns, masks, out);
}

// The columns a record's fields read, copied so that columns past the end of
// the piece are blanks: the line end itself, like any blank, contributes
// nothing to a field.
struct record_columns_copy {
    alignas(16) char column[record_copy_bytes];
};

[[gnu::always_inline]] inline record_columns_copy copy_columns(const piece& p) {
    record_columns_copy c;
    if (p.length >= record_columns) {  // the usual case, with sizes known here
        std::memcpy(c.column, p.content, record_columns);
        std::memset(c.column + record_columns, ' ', record_copy_bytes - record_columns);
    } else {
        std::memcpy(c.column, p.content, p.length);
        std::memset(c.column + p.length, ' ', record_copy_bytes - p.length);
    }
    return c;
}

// Writes the output line of piece p to destination[0] when it goes to the
// positive file, to destination[1] when it goes to the negative file (each
// with room for max_output_line bytes), stores which in *negative and
// returns the line's length.  Columns at or past the end of the piece's
// content read as blanks, so a short line never picks up digits of an
// earlier, longer one.  A record already in output form is copied; any
// other is written by the decimal path.
[[nodiscard]] inline std::size_t format_piece(const piece& p, char* const destination[2],
                                              bool* negative) {
    const record_columns_copy columns = copy_columns(p);
    bool verbatim;
    return format_record(columns.column, classify_columns(columns.column), record_columns,
                         destination, negative, &verbatim);
}

}  // namespace TERVALEN_ISA_NAMESPACE
