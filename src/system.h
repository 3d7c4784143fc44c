// The system layer: every call the program makes into the operating system,
// behind one small interface with a POSIX side (system_posix.cpp) and a
// Windows side (system_windows.cpp).  Everything above it is the same code
// on every platform.
//
// Files are held as small integer descriptors: POSIX file descriptors, or C
// runtime descriptors on Windows, which the Windows side opens itself in
// binary mode and reads and writes with no translation of any byte.  File
// names and arguments are UTF-8 strings.  Sizes are 64-bit everywhere.
//
// Calls that can fail return a value saying so and leave the reason for
// last_system_failure(); none of them throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// ---- The process

// Called first thing in main, before any file is opened:
// - a write to a pipe whose reader has gone, or beyond the file size limit,
//   fails like any other write instead of ending the process (POSIX ignores
//   SIGPIPE and SIGXFSZ);
// - descriptors 0, 1 and 2 are all open, the null device on any that was
//   closed, so no file the program opens later takes their place and
//   receives console text;
// - the standard descriptors pass bytes unchanged (binary mode on Windows).
void prepare_process();

// The arguments after the program's own name, as UTF-8.  On Windows they
// come from the wide command line, so any name the user can type arrives
// intact whatever the code page; argc and argv are not used there.
std::vector<std::string> program_arguments(int argc, char* argv[]);

// The value of the environment variable `name`, as UTF-8; empty when it is
// not set.
[[nodiscard]] std::string environment_variable(const char* name);

// ---- Failures

// Why a call failed, in the system's own terms: errno on POSIX, a Windows
// error code on Windows.  Kept as a value so that a failure seen on one
// thread can be reported from another.
struct system_failure {
    int code = 0;
};

// The failure of the calling thread's last layer call that failed.
[[nodiscard]] system_failure last_system_failure();

// The system's text for a failure, on one line with no line end, such as
// "Permission denied" or "Access is denied.".
[[nodiscard]] std::string failure_reason(system_failure failure);

// ---- Files

// What tells one file from another on the system: device and inode on
// POSIX, volume serial number and file index on Windows.  Two names or
// descriptors with equal known identities are one file, through links or
// not.  An identity the system does not give (a pipe on Windows) is
// unknown and equal to none.
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t index_high = 0;
    std::uint64_t index_low = 0;
    bool known = false;
};

[[nodiscard]] inline bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.volume == b.volume && a.index_high == b.index_high &&
           a.index_low == b.index_low;
}

struct file_facts {
    file_identity identity;
    bool is_directory = false;
    bool is_regular = false;  // an ordinary file, whose size is known
    std::uint64_t size = 0;   // bytes, for an ordinary file; 0 otherwise
};

// Opens a file for reading; -1 when it cannot be opened.  A directory may
// open; describe_file tells.  "/dev/stdin" names standard input on every
// system, so that `... | tervalen /dev/stdin out` runs the same everywhere.
[[nodiscard]] int open_source_file(const std::string& name);

// Creates a file for writing, or empties an existing one; -1 on failure.
[[nodiscard]] int open_output_file(const std::string& name);

// Facts about an open file.
[[nodiscard]] bool describe_file(int fd, file_facts* facts);

// The identity of the file a name leads to, following links.  False when
// no such file exists or it cannot be examined.
[[nodiscard]] bool identify_file(const std::string& name, file_identity* identity);

// Closes fd.  False when the system reports that data may not have reached
// the file.
[[nodiscard]] bool close_file(int fd);

// Reads at most capacity bytes into buf: the count read, 0 at the end of
// the file, -1 on error.  Interrupted calls are resumed; a short count is no
// error.
[[nodiscard]] long read_some(int fd, char* buf, std::size_t capacity);

// Writes at most n bytes (n > 0) from data: the count written, at least 1,
// or -1 on error (disk full, file size limit, closed pipe, I/O error).
[[nodiscard]] long write_some(int fd, const char* data, std::size_t n);

// Cuts an open regular file back to `length` bytes.  The descriptor's
// position is left where it was.  False when the file cannot be cut (a
// pipe or a device, say).
[[nodiscard]] bool cut_file(int fd, std::uint64_t length);

// ---- The console, for a status line

// A terminal or console that a one-line status display is drawn on.  All
// of it is best effort: it never blocks the caller for long and never fails
// the run.  Nothing is drawn unless fd is an interactive terminal or console
// that can show the line; a file, a pipe or the null device never is.
class status_console {
  public:
    explicit status_console(int fd);
    ~status_console();
    status_console(const status_console&) = delete;
    status_console& operator=(const status_console&) = delete;

    // Whether a status line may be shown at all.
    [[nodiscard]] bool usable() const { return usable_; }
    // Whether "ESC [ K" clears to the end of the line; when not, a line is
    // erased by writing blanks over it.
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
