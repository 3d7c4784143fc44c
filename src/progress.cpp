#include "progress.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

using steady = std::chrono::steady_clock;

// A run shorter than this shows nothing at all.
constexpr auto first_draw_after = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(250);
// How long the final erase may wait for a terminal that takes no output.
constexpr int erase_wait_ms = 100;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// "\r" takes the cursor to the start of the line; ESC [ K clears from the
// cursor to the end of the line.
constexpr char line_start[] = "\r";
constexpr char clear_to_end[] = "\x1b[K";

void append_number(std::string& text, std::uint64_t n) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void append_tenths(std::string& text, std::uint64_t tenths) {
    append_number(text, tenths / 10);
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
}

// Tenths of a MiB in `bytes`, cut: never more than has been read.
std::uint64_t mib_tenths(std::uint64_t bytes) {
    return bytes / mib * 10 + bytes % mib * 10 / mib;
}

std::uint64_t rate_tenths(std::uint64_t bytes, double seconds) {
    if (!(seconds > 0.0)) return 0;
    const double tenths = static_cast<double>(bytes) / seconds / static_cast<double>(mib) * 10.0;
    // Kept far below 2^64 so the conversion is defined whatever the inputs.
    return static_cast<std::uint64_t>(std::min(tenths, 1e15));
}

// Whole percent of total; 100 only once all of it has been read.
std::uint64_t percent(std::uint64_t bytes, std::uint64_t total) {
    if (bytes >= total) return 100;
    const double share = static_cast<double>(bytes) / static_cast<double>(total) * 100.0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(share), 99);
}

bool wants_display(int fd) {
    if (isatty(fd) != 1) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// A second open of the terminal behind fd, non-blocking, so no write can
// hold up the run; the flag applies to this open alone, not to the standard
// error the process shares with others.  -1 when it cannot be had.
int open_nonblocking(int fd) {
    std::string path = "/proc/self/fd/";
    append_number(path, static_cast<std::uint64_t>(fd));
    const int copy = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (copy < 0) return -1;
    struct stat given, opened;
    if (fstat(fd, &given) != 0 || fstat(copy, &opened) != 0 || given.st_rdev != opened.st_rdev ||
        isatty(copy) != 1) {
        close(copy);
        return -1;
    }
    return copy;
}

// True when fd is the controlling terminal and another process group has
// it: the shell or a foreground job owns the screen then.
bool in_background(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    return foreground != -1 && foreground != getpgrp();
}

std::size_t terminal_columns(int fd) {
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

std::string progress_line(std::uint64_t bytes_read, std::uint64_t total_bytes,
                          std::uint64_t records, double seconds) {
    std::string text = "tervalen: ";
    if (total_bytes != 0) {
        append_tenths(text, mib_tenths(bytes_read));
        text += " of ";
        append_tenths(text, mib_tenths(total_bytes));
        text += " MiB (";
        append_number(text, percent(bytes_read, total_bytes));
        text += "%), ";
    } else {
        append_number(text, records);
        text += " records, ";
        append_tenths(text, mib_tenths(bytes_read));
        text += " MiB, ";
    }
    append_tenths(text, rate_tenths(bytes_read, seconds));
    text += " MiB/s";
    return text;
}

progress_display::progress_display(int fd, std::uint64_t total_bytes,
                                   const progress_counters& counters)
    : terminal_fd_(fd), write_fd_(fd), total_bytes_(total_bytes), counters_(counters) {
    if (!wants_display(fd)) return;
    const int copy = open_nonblocking(fd);
    if (copy >= 0) {
        write_fd_ = copy;
        own_write_fd_ = true;
    }
    try {
        thread_ = std::thread(&progress_display::run, this);
    } catch (const std::system_error&) {
        // No thread, no display: the run goes on without it.
    }
}

progress_display::~progress_display() {
    stop();
    if (own_write_fd_) close(write_fd_);
}

void progress_display::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void progress_display::run() {
    // A write to the terminal from the background would stop the whole
    // process when the terminal has TOSTOP set; with the signal blocked in
    // this thread such a write just goes through.  Draws check for the
    // background first, so this only covers a job moved in between.
    sigset_t tty_output;
    sigemptyset(&tty_output);
    sigaddset(&tty_output, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &tty_output, nullptr);

    const steady::time_point start = steady::now();
    steady::time_point next = start + first_draw_after;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
        lock.unlock();
        const steady::time_point now = steady::now();
        draw(std::chrono::duration<double>(now - start).count());
        next = now + redraw_every;
        lock.lock();
    }
    lock.unlock();
    erase();
}

void progress_display::draw(double seconds) {
    if (in_background(terminal_fd_)) return;
    std::string line =
        progress_line(counters_.bytes_read.load(std::memory_order_relaxed), total_bytes_,
                      counters_.records.load(std::memory_order_relaxed), seconds);
    // One column short of the width, so the cursor never wraps to a second
    // line that "\r" could not take back.
    const std::size_t columns = terminal_columns(terminal_fd_);
    if (columns > 1 && line.size() > columns - 1) line.resize(columns - 1);
    put(line_start + line + clear_to_end, 0);
}

void progress_display::erase() {
    if (!drawn_ || in_background(terminal_fd_)) return;
    put(std::string(line_start) + clear_to_end, erase_wait_ms);
    drawn_ = false;
}

// Writes text if the terminal takes it now (or within wait_ms); whatever it
// does not take is dropped.  Every line starts with "\r" and ends by clearing
// the rest, so a line cut short is mended by the next.
void progress_display::put(const std::string& text, int wait_ms) {
    std::size_t done = 0;
    while (done < text.size()) {
        struct pollfd ready = {write_fd_, POLLOUT, 0};
        if (poll(&ready, 1, wait_ms) != 1 || (ready.revents & POLLOUT) == 0) return;
        const ssize_t n = write(write_fd_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
        drawn_ = true;
    }
}
