#include "run/progress.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>

namespace {

using steady = std::chrono::steady_clock;

// A run shorter than this shows nothing at all.
constexpr auto first_draw_after = std::chrono::seconds(1);
constexpr auto redraw_every = std::chrono::milliseconds(250);
// How long the final erase may wait for a terminal that takes no output.
constexpr int erase_wait_ms = 100;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// "\r" takes the cursor to the start of the line; ESC [ J clears from the
// cursor to the end of the screen: the rest of the line, and the rows below
// it, where a terminal that rewraps its lines when it is narrowed has put
// the end of a longer line drawn before.
constexpr char line_start[] = "\r";
constexpr char clear_below[] = "\x1b[J";

void append_number(std::string& text, std::uint64_t n) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void append_tenths(std::string& text, std::uint64_t tenths) {
    append_number(text, tenths / 10);
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
}

// Tenths of `unit` in `bytes`, cut: never more than has been read.
std::uint64_t tenths_of(std::uint64_t bytes, std::uint64_t unit) {
    return bytes / unit * 10 + bytes % unit * 10 / unit;
}

// A size in MiB with one decimal, or from 1024 MiB on in GiB; with its
// unit when `unit_shown`.
bool in_gib(std::uint64_t bytes) {
    return bytes >= gib;
}

void append_size(std::string& text, std::uint64_t bytes, bool unit_shown = true) {
    append_tenths(text, tenths_of(bytes, in_gib(bytes) ? gib : mib));
    if (unit_shown) text += in_gib(bytes) ? " GiB" : " MiB";
}

std::uint64_t rate_tenths(std::uint64_t bytes, double seconds) {
    if (!(seconds > 0.0)) return 0;
    const double tenths = static_cast<double>(bytes) / seconds / static_cast<double>(mib) * 10.0;
    // Kept far below 2^64 so the conversion is defined whatever the inputs.
    return static_cast<std::uint64_t>(std::min(tenths, 1e15));
}

// The time left is told once the rate has had this long to settle: the
// first seconds hold the start-up and whatever of the source was already
// in memory.  Estimates of a thousand hours or more tell nothing.
constexpr double settled_after_seconds = 3.0;
constexpr std::uint64_t longest_told_seconds = 1000 * 3600 - 1;

// Whole seconds until the rest of total is read at the mean rate so far,
// rounded up so that "0:00" never shows while anything is left; 0 when
// there is no estimate: the size is not known, the rate has not settled,
// nothing or everything has been read, or the estimate is too long.
std::uint64_t seconds_left(std::uint64_t bytes, std::uint64_t total, double seconds) {
    if (total == 0 || bytes == 0 || bytes >= total || !(seconds >= settled_after_seconds)) return 0;
    const double left =
        std::ceil(static_cast<double>(total - bytes) * seconds / static_cast<double>(bytes));
    return left <= static_cast<double>(longest_told_seconds) ? static_cast<std::uint64_t>(left) : 0;
}

// H:MM:SS, or M:SS under an hour.
void append_duration(std::string& text, std::uint64_t seconds) {
    const std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60;
    if (hours != 0) {
        append_number(text, hours);
        text += ':';
        text += static_cast<char>('0' + minutes / 10);
        text += static_cast<char>('0' + minutes % 10);
    } else {
        append_number(text, minutes);
    }
    text += ':';
    text += static_cast<char>('0' + seconds % 60 / 10);
    text += static_cast<char>('0' + seconds % 10);
}

// Whole percent of total; 100 only once all of it has been read.
std::uint64_t percent(std::uint64_t bytes, std::uint64_t total) {
    if (bytes >= total) return 100;
    const double share = static_cast<double>(bytes) / static_cast<double>(total) * 100.0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(share), 99);
}

}  // namespace

std::string progress_line(std::uint64_t bytes_read, std::uint64_t total_bytes,
                          std::uint64_t records, double seconds, std::size_t width) {
    // The parts, the most useful first; the line is the first part and as
    // many of the others as fit.
    std::string parts[3];
    parts[0] = "tervalen: ";
    if (total_bytes != 0) {
        // "1.5 of 2.0 MiB", "512.0 MiB of 2.0 GiB".
        append_size(parts[0], bytes_read, in_gib(bytes_read) != in_gib(total_bytes));
        parts[0] += " of ";
        append_size(parts[0], total_bytes);
        parts[0] += " (";
        append_number(parts[0], percent(bytes_read, total_bytes));
        parts[0] += "%)";
    } else {
        append_number(parts[0], records);
        parts[0] += " records, ";
        append_size(parts[0], bytes_read);
    }
    parts[1] = ", ";
    append_tenths(parts[1], rate_tenths(bytes_read, seconds));
    parts[1] += " MiB/s";
    if (const std::uint64_t left = seconds_left(bytes_read, total_bytes, seconds); left != 0) {
        parts[2] = ", ";
        append_duration(parts[2], left);
        parts[2] += " left";
    }
    std::string text;
    for (const std::string& part : parts) {
        if (text.size() + part.size() > width) break;
        text += part;
    }
    return text;
}

progress_display::progress_display(int fd, std::uint64_t total_bytes,
                                   const progress_counters& counters)
    : console_(fd), total_bytes_(total_bytes), counters_(counters) {
    if (!console_.usable()) return;
    try {
        thread_ = std::thread(&progress_display::run, this);
    } catch (const std::system_error&) {
        // No thread, no display: the run goes on without it.
    } catch (const std::bad_alloc&) {
        // Likewise when there is no memory for the thread.
    }
}

progress_display::~progress_display() {
    stop();
}

void progress_display::suspend() {
    std::unique_lock lock(mutex_);
    // Once stopping_ is set the thread is being joined, or was never started.
    if (stopping_ || !thread_.joinable()) return;
    hiding_ = true;
    wake_.notify_all();
    wake_.wait(lock, [this] { return hidden_ || stopping_; });
}

void progress_display::resume() {
    {
        std::lock_guard lock(mutex_);
        hiding_ = false;
    }
    wake_.notify_all();
}

void progress_display::stop() {
    std::call_once(stopped_, [this] {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    });
}

void progress_display::run() {
    // Draws check for the background first; this only covers a job moved
    // there in between.
    status_console::prepare_writer_thread();

    const steady::time_point start = steady::now();
    steady::time_point next = start + first_draw_after;
    // The time spent hidden, while the process was stopped, which the
    // speed and the time left leave out; and when the line was last hidden.
    steady::duration stopped{};
    steady::time_point hidden_at{};
    std::unique_lock lock(mutex_);
    const auto woken = [this] { return stopping_ || hiding_ != hidden_; };
    for (;;) {
        // While hidden, nothing is due until resume() or stop().
        bool due = false;
        if (hidden_) {
            wake_.wait(lock, woken);
        } else {
            due = !wake_.wait_until(lock, next, woken);
        }
        if (stopping_) break;
        if (hiding_ != hidden_) {
            if (hiding_) {
                lock.unlock();
                erase();
                lock.lock();
                hidden_at = steady::now();
            } else {
                // Drawn again at once, unless the run has not yet run for
                // the time before a first line.
                const steady::time_point now = steady::now();
                stopped += now - hidden_at;
                next = std::max(now, start + stopped + first_draw_after);
            }
            hidden_ = hiding_;
            wake_.notify_all();
            continue;
        }
        if (!due) continue;
        lock.unlock();
        const steady::time_point now = steady::now();
        draw(std::chrono::duration<double>(now - start - stopped).count());
        next = now + redraw_every;
        lock.lock();
    }
    lock.unlock();
    erase();
}

// Each draw fits the line to the window's width as it is then, one column
// short of it, so the cursor never wraps to a second row that "\r" could
// not take back.  The line starts with "\r" and ends by clearing what is
// after it, so a line cut short by a busy terminal is mended by the next;
// without the clearing sequence it is padded with blanks to the width
// instead.  Then the cursor goes back to the line's start and waits there:
// a terminal that rewraps its lines when the window is narrowed puts the
// end of the line on the rows below the cursor, where the next draw clears
// it, instead of its start on a row above, where nothing would.
void progress_display::draw(double seconds) {
    if (!console_.in_foreground()) return;
    const std::size_t columns = console_.columns();
    const std::size_t width = columns > 0 ? columns - 1 : 0;
    const std::string line =
        progress_line(counters_.bytes_read.load(std::memory_order_relaxed), total_bytes_,
                      counters_.records.load(std::memory_order_relaxed), seconds, width);
    // Too narrow for any useful line: none, and the one shown goes.
    if (line.empty()) {
        erase();
        return;
    }
    std::string text = line_start + line;
    if (console_.clears_with_escapes()) {
        text += clear_below;
    } else {
        text.resize(1 + width, ' ');
    }
    text += line_start;
    put(text, 0);
}

void progress_display::erase() {
    if (!drawn_ || !console_.in_foreground()) return;
    if (console_.clears_with_escapes()) {
        put(std::string(line_start) + clear_below, erase_wait_ms);
    } else {
        const std::size_t columns = console_.columns();
        std::string blanks = line_start;
        blanks.append(columns > 1 ? columns - 1 : 0, ' ');
        blanks += line_start;
        put(blanks, erase_wait_ms);
    }
    drawn_ = false;
}

void progress_display::put(const std::string& text, int wait_ms) {
    if (console_.put(text, wait_ms) > 0) drawn_ = true;
}
