// What the POSIX files of the system layer share among themselves: the
// recording of a failure, and the facts one of them keeps that another
// reads.  Nothing outside the POSIX side includes it.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "system/failures.h"

namespace posix_side {

// ---- Failures (failures.cpp)

// Makes `why` the calling thread's last failure (last_system_failure).
void record_failure(system_failure why);

// Records errno as the reason of the failing call; returns `result` so a
// failure path stays one statement.
template <typename T>
T failed(T result) {
    record_failure({errno, failure_kind::system});
    return result;
}

// The same for a failure the layer finds itself, with a reason of its own.
template <typename T>
T failed_as(failure_kind kind, T result) {
    record_failure(named_failure(kind));
    return result;
}

// The same for a failure already known, whatever its kind.
template <typename T>
T failed_for(system_failure why, T result) {
    record_failure(why);
    return result;
}

// `head` followed by the decimal digits of n (failures.cpp).
std::string with_number(std::string_view head, long n);

// ---- The process's descriptors and the names that lead to them (names.cpp)

// Notes that standard descriptor fd was closed when the process started
// (prepare_process).
void note_closed_at_start(int fd);

// The descriptors the layer opened for the program and has not closed:
// the source, the outputs, the wake pipe.  A name that leads to one of
// them is refused (name_refused).  `held` returns fd, which may be -1
// (then nothing is held).
int held(int fd);
void let_go(int fd);

// The descriptor of this process that the name leads to, its links
// followed one by one; -1 for none.
int descriptor_named(const std::string& name);

// Whether a name that leads to descriptor `fd` of this process (-1 for
// none) is refused, and why.
bool descriptor_refused(int fd, system_failure* why);

// ---- Requests to stop (process.cpp)

// The read end of the pipe that a request to stop writes a byte into, so
// that a wait watching it ends as the request comes; -1 when there is none.
int interruption_wake_descriptor();

}  // namespace posix_side
