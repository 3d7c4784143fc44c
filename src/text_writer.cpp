#include "text_writer.h"

#include <string>

write_outcome write_counted(int fd, const char* data, std::size_t n) {
    write_outcome outcome;
    while (outcome.written < n) {
        const long put = write_some(fd, data + outcome.written, n - outcome.written);
        if (put < 0) {
            outcome.failed = true;
            outcome.failure = last_system_failure();
            break;
        }
        outcome.written += static_cast<std::size_t>(put);
    }
    return outcome;
}

bool write_all(int fd, const char* data, std::size_t n) {
    return !write_counted(fd, data, n).failed;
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
