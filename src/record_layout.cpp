#include "record_layout.h"

#include <cstring>

#include "scan_field.h"
#include "verbatim_line.h"

static_assert(record_fields[record_field_count - 1].first_column + field_columns == record_columns);

namespace {

// The columns a record's fields read, copied so that columns past the end of
// the piece are blanks: the line end itself, like any blank, contributes
// nothing to a field.
struct record_columns_copy {
    alignas(16) char column[verbatim_window];
};

record_columns_copy copy_columns(const piece& p) {
    record_columns_copy c;
    if (p.length >= record_columns) {  // the usual case, with sizes known here
        std::memcpy(c.column, p.content, record_columns);
        std::memset(c.column + record_columns, ' ', verbatim_window - record_columns);
    } else {
        std::memcpy(c.column, p.content, p.length);
        std::memset(c.column + p.length, ' ', verbatim_window - p.length);
    }
    return c;
}

record scan_columns(const char* columns) {
    record r;
    for (int i = 0; i < record_field_count; ++i) {
        r.field[i] = scan_field_fast(columns + record_fields[i].first_column);
    }
    return r;
}

}  // namespace

record scan_record(const piece& p) {
    return scan_columns(copy_columns(p).column);
}

std::size_t format_record(const record& r, char* out) {
    char* o = out;
    for (int i = 0; i < record_field_count; ++i) {
        // A text wider than its field is written whole and pushes the rest
        // of the line to the right.
        const field_layout& f = record_fields[i];
        o += write_number_field(r.field[i], f.decimals, f.output_width, o);
    }
    *o++ = '\r';
    *o++ = '\n';
    return o - out;
}

std::size_t format_piece(const piece& p, char* const destination[2], bool* negative) {
    const record_columns_copy columns = copy_columns(p);
    if (write_verbatim_line(columns.column, destination, negative)) return record_columns + 2;
    const record r = scan_columns(columns.column);
    *negative = is_negative_record(r);
    return format_record(r, destination[*negative]);
}
