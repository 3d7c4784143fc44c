// Files: opening, locking, reading, writing, cutting and closing them, what
// they are and which file a name or descriptor is, and the names refused.
//
// Files are held as small integer descriptors: POSIX file descriptors, or C
// runtime descriptors on Windows, which the Windows side opens itself in
// binary mode and reads and writes with no translation of any byte.  File
// names are UTF-8 strings.  Sizes are 64-bit everywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/failures.h"

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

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

// Whether a name is refused as the source and as either output alike,
// before anything is opened, and why: on POSIX systems a name whose links
// lead to a descriptor of the process (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, a link to any of them) that is
// - a standard descriptor closed when the process started: the failure of
//   a closed descriptor ("Bad file descriptor"), though the null device
//   holds its place;
// - one the program opened itself and holds (the source, an output, the
//   pipe that wakes a wait at a request to stop): held_by_program.  A
//   descriptor the process was given (`3<file`, a shell's <(...)) is no
//   such one, and opens as the file it is.
// On Windows only the names of a standard input closed at the start.
[[nodiscard]] bool name_refused(const std::string& name, system_failure* why);

// Opens a file for reading; -1 when it cannot be opened, is a directory
// (is_directory), or name_refused refuses it.  A name for which names_standard_input holds gives a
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
// failure, and when name_refused refuses the name.  An existing file keeps its contents:
// lock_output_file and then empty_file empty it once it is known to be the program's alone.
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
