#include "text_writer.h"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// Held around each whole-buffer write to an output, and for good once the
// gate is closed.
std::timed_mutex output_gate;

write_outcome write_through(int fd, const char* data, std::size_t n) {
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

// The file's position is right after the bytes written; a pipe or a
// device has none and keeps what it got.
void cut_off_partial_line(int fd, std::size_t partial) {
    std::uint64_t position;
    if (partial == 0 || !file_position(fd, &position) || position < partial) return;
    (void)cut_file(fd, position - partial);
}

}  // namespace

std::size_t whole_lines_length(const char* lines, std::size_t n) {
    const std::size_t last_end = std::string_view(lines, n).rfind('\n');
    return last_end == std::string_view::npos ? 0 : last_end + 1;
}

write_outcome write_counted(int fd, const char* data, std::size_t n) {
    std::lock_guard through_gate(output_gate);
    const write_outcome outcome = write_through(fd, data, n);
    if (outcome.failed) {
        cut_off_partial_line(fd, outcome.written - whole_lines_length(data, outcome.written));
    }
    return outcome;
}

bool close_output_gate(bool (*give_up)()) {
    while (!output_gate.try_lock_for(std::chrono::milliseconds(20))) {
        if (give_up()) return false;
    }
    return true;  // and kept
}

bool write_all(int fd, const char* data, std::size_t n) {
    return !write_through(fd, data, n).failed;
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
