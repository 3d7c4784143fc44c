// Why a call into the system failed, kept as a value, and its text.
//
// Calls of the system layer that can fail return a value saying so and
// leave the reason for last_system_failure(); none of them throws.
#pragma once

#include <string>
#include <string_view>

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
    held_by_program,    // a name for a descriptor the program itself holds open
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
        case failure_kind::held_by_program:
            return "Is a file the tool holds open";
    }
    return {};
}

// The failure of the calling thread's last layer call that failed.
[[nodiscard]] system_failure last_system_failure();

// The text for a failure, on one line with no line end, such as
// "Permission denied" or "Access is denied.".
[[nodiscard]] std::string failure_reason(system_failure failure);
