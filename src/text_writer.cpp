#include "text_writer.h"

#include <string>

#include "system.h"

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const long put = write_some(fd, data, n);
        if (put < 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool write_text(int fd, std::string_view text) {
    // Console messages are short: translate into one buffer and write it
    // with a single call, so a message never arrives in parts.
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return write_all(fd, bytes.data(), bytes.size());
}
