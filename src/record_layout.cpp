#include "record_layout.h"

#include <cstring>

#include "scan_field.h"

static_assert(record_fields[record_field_count - 1].first_column + field_columns == record_columns);

record scan_record(const piece& p) {
    const char* columns = p.content;
    char padded[record_columns];
    if (p.length < record_columns) {
        // The line end itself, like any blank, contributes nothing to a field.
        std::memcpy(padded, p.content, p.length);
        std::memset(padded + p.length, ' ', record_columns - p.length);
        columns = padded;
    }
    record r;
    for (int i = 0; i < record_field_count; ++i) {
        r.field[i] = scan_field_fast(columns + record_fields[i].first_column);
    }
    return r;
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
