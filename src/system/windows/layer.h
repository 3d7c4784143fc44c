// What the Windows files of the system layer share among themselves: the
// recording of a failure, handles, the conversion of names and texts, and
// the facts one of them keeps that another reads.  Nothing outside the
// Windows side includes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "system/failures.h"
#include "system/windows_api.h"

namespace windows_side {

// ---- Failures (failures.cpp)

// Makes `why` the calling thread's last failure (last_system_failure).
void record_failure(system_failure why);

template <typename T>
T failed_with(DWORD code, T result) {
    record_failure({static_cast<int>(code), failure_kind::system});
    return result;
}

// Records the calling thread's last Windows error as the reason of the
// failing call; returns `result` so a failure path stays one statement.
template <typename T>
T failed(T result) {
    return failed_with(GetLastError(), result);
}

template <typename T>
T failed_as(failure_kind kind, T result) {
    record_failure(named_failure(kind));
    return result;
}

// ---- Handles

inline HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

inline bool is_open(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Other programs may read, write, rename or delete the files while they
// are open, as on POSIX systems.
inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---- Names and texts (names.cpp)

// UTF-8 to UTF-16.  Strictly, for names (empty when the text is not
// UTF-8), or leniently, for text to show (U+FFFD for what is not).
enum class conversion : DWORD { strict = MB_ERR_INVALID_CHARS, lenient = 0 };

std::wstring wide(std::string_view text, conversion how = conversion::strict);
std::string utf8(const wchar_t* text, std::size_t length);

// The name to give the system for a UTF-8 name: an extended-length path
// when its full path reaches MAX_PATH characters; empty when the name is
// not UTF-8.
std::wstring system_name(const std::string& name);

// Which standard handles the process was started without: noted by
// prepare_process, read where standard input is opened or named.
void note_closed_at_start(int fd);
bool closed_at_start(int fd);

}  // namespace windows_side
