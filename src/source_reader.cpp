#include "source_reader.h"

#include <cstring>

#include "system.h"

long read_source(source_reader& reader, char* buf, std::size_t capacity) {
    if (reader.at_end || capacity == 0) return 0;
    const long got = read_some(reader.fd, buf, capacity);
    if (got < 0) return source_read_error;
    if (got == 0) {
        reader.at_end = true;
        return 0;
    }
    const void* mark = std::memchr(buf, end_of_text_mark, static_cast<std::size_t>(got));
    if (mark != nullptr) {
        // The mark and everything after it are dropped; no further read is made.
        reader.at_end = true;
        return static_cast<const char*>(mark) - buf;
    }
    return got;
}
