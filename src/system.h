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

#include <algorithm>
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
//   receives console text; and each that was closed stays closed to the
//   program: a write to it fails as on a closed descriptor (the null
//   device is opened for reading only there), and standard input closed at
//   the start does not open as a source (open_source_file);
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

// Why a call failed.  Most failures are the system's own: errno on POSIX,
// a Windows error code on Windows.  A few the layer finds itself, and gives
// them a reason of its own, worded like the system's and the same on every
// system.  Kept as a value so that a failure seen on one thread can be
// reported from another.
enum class failure_kind : unsigned char {
    system,             // `code` says why
    is_directory,       // a directory where a file is wanted
    in_use,             // another process holds the file (open_output_file)
    file_shrank,        // an ordinary file ended before the size it had when opened
    no_memory,          // the memory asked for could not be had
    is_console,         // the program's own standard output or error where a source is wanted
    is_standard_input,  // the program's own standard input where an output is wanted
    not_regular,        // a pipe, device or socket where a regular file is wanted
};

struct system_failure {
    int code = 0;
    failure_kind kind = failure_kind::system;
};

// A failure the layer names itself (kind other than `system`).
[[nodiscard]] constexpr system_failure named_failure(failure_kind kind) {
    return {0, kind};
}

// The reasons of the failures the layer names itself, the same on every
// system; empty for the system's own.
[[nodiscard]] constexpr std::string_view named_failure_reason(failure_kind kind) {
    switch (kind) {
        case failure_kind::system:
            return {};
        case failure_kind::is_directory:
            return "Is a directory";
        case failure_kind::in_use:
            return "File in use by another process";
        case failure_kind::file_shrank:
            return "File shrank while it was read";
        case failure_kind::no_memory:
            return "Cannot allocate memory";
        case failure_kind::is_console:
            return "Is standard output or standard error";
        case failure_kind::is_standard_input:
            return "Is standard input";
        case failure_kind::not_regular:
            return "Not a regular file";
    }
    return {};
}

// The failure of the calling thread's last layer call that failed.
[[nodiscard]] system_failure last_system_failure();

// The text for a failure, on one line with no line end, such as
// "Permission denied" or "Access is denied.".
[[nodiscard]] std::string failure_reason(system_failure failure);

// ---- Files

// What tells one file from another on the system: device and inode on
// POSIX, volume serial number and file index on Windows.  Two names or
// descriptors with equal known identities are one file, through links or
// not.  A character device (a terminal, /dev/null) is known on POSIX
// systems by the device behind its node, whatever node names it: /dev/tty
// is the process's controlling terminal, the same as the node of that
// terminal itself, when a standard descriptor is on it.  An identity the
// system does not give (a pipe on Windows, /dev/tty when no standard
// descriptor is on the controlling terminal) is unknown and equal to
// none.  A handle that Wine makes for a descriptor
// inherited from a POSIX shell tells its file index but not its volume;
// such an identity is taken to be on any volume, so that a redirection
// into an output is still seen (at worst, a file on another volume with
// the same index is taken for it, and the run refused).
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t index_high = 0;
    std::uint64_t index_low = 0;
    bool known = false;
    bool volume_untold = false;
    bool device = false;  // a character device, known by its device number (index_low)
};

[[nodiscard]] inline bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.device == b.device &&
           (a.volume == b.volume || a.volume_untold || b.volume_untold) &&
           a.index_high == b.index_high && a.index_low == b.index_low;
}

struct file_facts {
    file_identity identity;
    bool is_directory = false;
    bool is_regular = false;  // an ordinary file, whose size is known
    bool is_pipe = false;     // a pipe or a named pipe
    bool is_socket = false;
    bool is_terminal = false;  // a terminal, or a console window
    std::uint64_t size = 0;    // bytes, for an ordinary file; 0 otherwise
};

// The names that stand for standard input itself on every system, read
// from descriptor 0 as it is rather than opened again: an open would start
// a file over at its beginning, and fails on a socket.  They are
// /dev/stdin, /dev/fd/0, /proc/self/fd/0 and /proc/thread-self/fd/0, also
// with doubled slashes or "." between their parts (//dev/./stdin).
[[nodiscard]] inline bool names_standard_input(std::string_view name) {
    // The name ends in a file's name, not in "/" or "/." (a directory).
    if (!name.starts_with('/') || name.ends_with('/') || name.ends_with("/.")) return false;
    std::string parts;  // the name with each "/" run as one and each "." left out
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t end = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, end - at);
        if (!part.empty() && part != ".") parts.append("/").append(part);
        at = end + 1;
    }
    return parts == "/dev/stdin" || parts == "/dev/fd/0" || parts == "/proc/self/fd/0" ||
           parts == "/proc/thread-self/fd/0";
}

// Opens a file for reading; -1 when it cannot be opened, or is a directory
// (is_directory).  A name for which names_standard_input holds gives a
// descriptor of its own for standard input, wherever that leads; so does,
// on POSIX systems, any other name whose links lead to descriptor 0 of the
// process (a link to /dev/stdin, /proc/PID/fd/0).  Standard input that was
// closed when the process started does not open: the failure is that of a
// closed descriptor ("Bad file descriptor" on POSIX systems).
// A named pipe opens at once, without waiting for a writer to open its
// other end: wait_for_source_writer waits for that.
[[nodiscard]] int open_source_file(const std::string& name);

// Waits until a named pipe opened by open_source_file has had a writer:
// until it has bytes to read, or a writer has come and gone (its end).
// Until then a read would find no writer and take that for the end.  Any
// other source returns at once.  False when the waiting fails.
[[nodiscard]] bool wait_for_source_writer(int fd);

// Opens a file for writing, creating it when it does not exist; -1 on
// failure.  An existing file keeps its contents: lock_output_file and then
// empty_file empty it once it is known to be the program's alone.
[[nodiscard]] int open_output_file(const std::string& name);

// Takes an exclusive advisory lock on an output for as long as fd is open,
// without waiting: false, with in_use, when another process holds one.  Two
// runs that would write one file cannot both have it; a file system that
// has no such locks lets every run have it, and so does a device (the null
// device, a terminal), which keeps nothing to protect.  On Windows the lock is a byte
// range far beyond any data, which no read or write of the file touches.
[[nodiscard]] bool lock_output_file(int fd);

// Empties an ordinary file; a pipe or a device is left as it is.
[[nodiscard]] bool empty_file(int fd);

// Facts about an open file.
[[nodiscard]] bool describe_file(int fd, file_facts* facts);

// The identity of the file a name leads to, following links.  False when
// no such file exists or it cannot be examined.
[[nodiscard]] bool identify_file(const std::string& name, file_identity* identity);

// Whether two names, neither of which leads to a file yet, would create one
// file: their links, followed as far as they lead, end at the same name in
// the same directory (a link from one to the other, dangling, or both to a
// third name that does not exist).  False when either leads to a file, or
// cannot be followed; always false on Windows, where links are rare and
// the caller compares the files once both are open.
[[nodiscard]] bool would_create_one_file(const std::string& a, const std::string& b);

// Closes fd.  False when the system reports that data may not have reached
// the file.
[[nodiscard]] bool close_file(int fd);

// Reads at most capacity bytes into buf: the count read, 0 at the end of
// the file, -1 on error.  Interrupted calls are resumed; a short count is no
// error.  A descriptor in non-blocking mode is waited on until it has input
// or its end, so every source is read the same whatever its mode.
[[nodiscard]] long read_some(int fd, char* buf, std::size_t capacity);

// Writes at most n bytes (n > 0) from data: the count written, at least 1,
// or -1 on error (disk full, file size limit, closed pipe, I/O error).
// Interrupted calls are resumed.  A descriptor in non-blocking mode is
// waited on until it takes bytes, so every file is written the same
// whatever its mode.
[[nodiscard]] long write_some(int fd, const char* data, std::size_t n);

// What wait_for_input found.
enum class input_wait {
    ready,        // a read would not wait: there is input, the end, or an error
    quiet,        // the time passed with nothing to read
    interrupted,  // a request to stop came (see watch_for_interruption)
};

// Waits until a read of fd would not wait, for at most wait_ms
// milliseconds, or without a limit when wait_ms is negative; returns at
// once, with `interrupted`, once a request to stop has come.  An ordinary
// file, and a device that cannot tell, is always ready.
[[nodiscard]] input_wait wait_for_input(int fd, int wait_ms);

// Cuts an open regular file back to `length` bytes.  The descriptor's
// position is left where it was.  False when the file cannot be cut (a
// pipe or a device, say).
[[nodiscard]] bool cut_file(int fd, std::uint64_t length);

// The descriptor's position in its file: where the next write goes.  False
// for a pipe or a device, which has none.
[[nodiscard]] bool file_position(int fd, std::uint64_t* position);

// Moves the descriptor's position to `position` bytes from the start.
[[nodiscard]] bool set_file_position(int fd, std::uint64_t position);

// A file of the process's own for reading and writing, with no name, gone
// when it is closed: in memory on Linux, a temporary file deleted on close
// on Windows.  -1 when there is none.
[[nodiscard]] int open_scratch_file();

// ---- Interruption

// Called in main before any other thread starts.  From then on the requests
// to stop (SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl+C, Ctrl+Break and the
// closing of the console window on Windows) are held back from every
// thread and taken by one thread of their own.  When one comes,
// `before_ending` runs on that thread, and then the process ends as the
// request ends it: by the same signal on POSIX, so that a shell sees
// 128 + its number, and with STATUS_CONTROL_C_EXIT on Windows.  A signal
// the process was started ignoring (under nohup, say) stays ignored.
// On POSIX systems the same thread takes SIGTSTP (Ctrl+Z), unless it was
// ignored at the start: `before_stopping` runs, the process stops as
// SIGTSTP stops it, and `after_continuing` runs once it is continued.
// Windows has no such request; there the two are never called.
void watch_for_interruption(void (*before_ending)(), void (*before_stopping)(),
                            void (*after_continuing)());

// Whether a request to stop has come.  Set before `before_ending` runs,
// and for good; wait_for_input returns at once from then on.
[[nodiscard]] bool interruption_requested();

// Whether another request to stop has come since the one being handled;
// `before_ending` may ask, and give up waiting on anything when it has.
[[nodiscard]] bool interruption_repeated();

// For a thread that has stopped for a request to stop: waits for good,
// while the thread that took the request ends the process.
[[noreturn]] void wait_for_interruption_to_end();

// ---- The console, for a status line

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
