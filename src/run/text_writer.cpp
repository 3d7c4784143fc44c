#include "run/text_writer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Held around each whole-buffer write to an output.  Once the gate is
// closed, a write that gets through finds it closed and waits for good.
std::mutex output_gate;
std::atomic<bool> gate_closed{false};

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

}  // namespace

// The file's position is right after the bytes written; a pipe or a
// device has none and keeps what it got.
bool take_back_written(int fd, std::uint64_t bytes) {
    std::uint64_t position;
    if (bytes == 0) return true;
    return file_position(fd, &position) && position >= bytes && cut_file(fd, position - bytes);
}

std::size_t whole_lines_length(const char* lines, std::size_t n) {
    const std::size_t last_end = std::string_view(lines, n).rfind('\n');
    return last_end == std::string_view::npos ? 0 : last_end + 1;
}

write_outcome write_counted(int fd, const char* data, std::size_t n) {
    std::lock_guard through_gate(output_gate);
    while (gate_closed.load()) std::this_thread::sleep_for(std::chrono::hours(1));
    const write_outcome outcome = write_through(fd, data, n);
    if (outcome.failed) {
        (void)take_back_written(fd, outcome.written - whole_lines_length(data, outcome.written));
    }
    return outcome;
}

void close_output_gate() {
    gate_closed.store(true);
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
