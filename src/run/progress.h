// Progress: a one-line display on a terminal while the record loop runs.
//
// The record loop adds to a pair of counters once per chunk; a display
// thread of its own reads them a few times a second and redraws one line on
// standard error, and erases it when the run ends.  Nothing is shown unless
// the descriptor is a terminal, and nothing is ever written anywhere else.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "system/system.h"

// What the record loop has done so far.  Updated with relaxed atomic adds,
// once per chunk, never per record.
struct progress_counters {
    std::atomic<std::uint64_t> bytes_read{0};
    std::atomic<std::uint64_t> records{0};
};

// Shows the counters on fd in a thread of its own while it lives, if fd is a
// terminal or console that can show the line (status_console::usable: on
// POSIX systems a terminal whose TERM is not "dumb", on Windows a console
// window); does nothing otherwise.  The first line appears about a second
// after construction, so short runs show nothing.  The line is not drawn
// while the process is in the background of its controlling terminal, and
// it is fitted to the window's width at every draw.  `total_bytes` is what
// the run will read, from where its reading starts.
// Progress is best effort: on POSIX systems its writes never block, and a
// terminal that takes no output (stopped with ^S, say) only loses lines; on
// Windows a console held by a selection holds the display thread until it
// is let go, and so may delay stop(), never the record loop.
class progress_display {
  public:
    progress_display(int fd, std::uint64_t total_bytes /* 0 when unknown */,
                     const progress_counters& counters);
    ~progress_display();
    progress_display(const progress_display&) = delete;
    progress_display& operator=(const progress_display&) = delete;

    // Stops the thread at once and erases the line if it was ever drawn.
    // Idempotent, and safe from any thread: a second call, also one made
    // while the first is under way, returns once the line is erased.  The
    // destructor calls it.
    void stop();

    // Erases the line and draws none until resume(): for a process about to
    // be stopped (Ctrl+Z), which would leave the line on the screen under
    // the shell's prompt.  Returns once the line is erased.  Safe from any
    // thread.  The time until resume() is left out of the speed and the
    // time left: the run was not running.
    void suspend();
    // Lets the line be drawn again, at once, after suspend().
    void resume();

  private:
    void run();
    void draw(double seconds);
    void erase();
    void put(const std::string& text, int wait_ms);

    status_console console_;
    std::uint64_t total_bytes_;
    const progress_counters& counters_;
    bool drawn_ = false;  // set and read by the display thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool hiding_ = false;  // suspend() asks for the line to be hidden
    bool hidden_ = false;  // the display thread has erased it and draws none
    std::once_flag stopped_;
    std::thread thread_;
};

// The text of the display, at most `width` characters: with a known total,
// the bytes read of it and the percentage; without, the records and bytes
// read; then the speed and, once the speed has settled a few seconds into
// the run, the time left at that speed (M:SS or H:MM:SS, rounded up).
// These parts are left out from the last until the line fits; it is empty
// when not even the first fits.  Sizes in MiB with one decimal, or from
// 1024 MiB on in GiB, cut rather than rounded; the speed in MiB/s; digits
// only, whatever the locale.  `seconds` is the time the run has been
// running, stopped time left out.
std::string progress_line(std::uint64_t bytes_read, std::uint64_t total_bytes,
                          std::uint64_t records, double seconds,
                          std::size_t width = std::string::npos);
