// The console, for a status line.
#pragma once

#include <cstddef>
#include <string_view>

// A terminal or console that a one-line status display is drawn on.  All
// of it is best effort and never fails the run.  On POSIX systems a write
// waits at most the time it is given; on Windows, which has no
// non-blocking console writes, a console held by a selection holds the
// writing thread until it is let go, so only a thread of its own should
// write here.  Nothing is drawn unless fd is an interactive terminal or console
// that can show the line; a file, a pipe or the null device never is.
class status_console {
  public:
    explicit status_console(int fd);
    ~status_console();
    status_console(const status_console&) = delete;
    status_console& operator=(const status_console&) = delete;

    // Whether a status line may be shown at all.
    [[nodiscard]] bool usable() const { return usable_; }
    // Whether "ESC [ J" clears from the cursor to the end of the screen;
    // when not, a line is erased by writing blanks over it.
    [[nodiscard]] bool clears_with_escapes() const { return escapes_; }
    // Columns of the visible line; 80 when the system does not say.
    [[nodiscard]] std::size_t columns() const;
    // False while the terminal belongs to another job (the shell, or a
    // foreground job started after this one).
    [[nodiscard]] bool in_foreground() const;
    // Writes text if the console takes it now or within wait_ms; whatever
    // it does not take is dropped.  Returns the count of bytes written.
    std::size_t put(std::string_view text, int wait_ms);

    // Makes the calling thread fit to write to the console from the
    // background: a write there then neither stops nor blocks the process.
    static void prepare_writer_thread();

  private:
    bool usable_ = false;
    bool escapes_ = true;
    int query_fd_ = -1;  // the descriptor given, for the questions about it
    int write_fd_ = -1;  // where text goes: a non-blocking copy when possible
    // Each side uses its own of these.
    [[maybe_unused]] bool own_write_fd_ = false;       // write_fd_ is to be closed (POSIX)
    [[maybe_unused]] unsigned long restore_mode_ = 0;  // console mode to put back (Windows)
    [[maybe_unused]] bool mode_changed_ = false;
};
