#include "output_line.h"

#include <cstring>

#include "column_masks.h"

namespace {

// The columns a record's fields read, copied so that columns past the end of
// the piece are blanks: the line end itself, like any blank, contributes
// nothing to a field.
struct record_columns_copy {
    alignas(16) char column[record_copy_bytes];
};

record_columns_copy copy_columns(const piece& p) {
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

}  // namespace

std::size_t format_piece(const piece& p, char* const destination[2], bool* negative) {
    const record_columns_copy columns = copy_columns(p);
    return format_record(columns.column, classify_columns(columns.column), destination, negative);
}
