#include "source_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

long read_source(source_reader& reader, char* buf, std::size_t capacity) {
    if (reader.at_end || capacity == 0) return 0;
    ssize_t got;
    do {
        got = read(reader.fd, buf, capacity);
    } while (got < 0 && errno == EINTR);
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
    return static_cast<long>(got);
}
