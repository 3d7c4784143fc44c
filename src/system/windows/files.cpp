// Files on Windows: opening, locking, reading, writing, cutting and closing
// them, and what they are.
//
// Files are opened with CreateFileW on their wide names and read and written
// with ReadFile and WriteFile on the handle, never through the C runtime's
// text mode: no CR is added before a line feed, none is dropped, and 0x1A
// is an ordinary byte here (the source reader gives it its meaning, the same
// on every system).  The handle is wrapped in a C runtime descriptor, in
// binary mode, only so that the rest of the program holds a small integer
// on every system.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "system/files.h"
#include "system/process.h"
#include "system/windows/layer.h"
#include "system/windows_api.h"

using namespace windows_side;

namespace {

// One ReadFile or WriteFile moves at most this much: the count is a DWORD,
// and a smaller cap keeps a single call short.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

// Wraps an open handle in a binary-mode descriptor; closes it on failure.
int descriptor_for(HANDLE h, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return failed_with(ERROR_TOO_MANY_OPEN_FILES, -1);
    }
    return fd;
}

// Standard input as a source of its own, so that closing the source leaves
// standard input as it was.  One the process was started without fails as
// a handle that is not there.
int open_standard_input() {
    if (closed_at_start(standard_input)) return failed_with(ERROR_INVALID_HANDLE, -1);
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return failed(-1);
    }
    return descriptor_for(copy, _O_RDONLY);
}

// The identity of an open file.  FileIdInfo gives 128-bit file ids and the
// 64-bit volume serial number, which ReFS needs; where it is not offered
// (before Windows 8, some file systems) the 64-bit file index of
// GetFileInformationByHandle serves, which is unique on NTFS and FAT.  A
// file has one identity either way: it lies on one volume, which offers
// FileIdInfo or not.
bool identity_of(HANDLE h, file_identity* identity) {
    FILE_ID_INFO id_info;
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id_info, sizeof id_info)) {
        static_assert(sizeof id_info.FileId.Identifier == 2 * sizeof identity->index_low);
        identity->volume = id_info.VolumeSerialNumber;
        identity->volume_untold = id_info.VolumeSerialNumber == 0;
        std::memcpy(&identity->index_low, id_info.FileId.Identifier, sizeof identity->index_low);
        std::memcpy(&identity->index_high, id_info.FileId.Identifier + sizeof identity->index_low,
                    sizeof identity->index_high);
        identity->known = true;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return failed(false);
    identity->volume = info.dwVolumeSerialNumber;
    identity->index_high = 0;
    identity->index_low = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity->known = true;
    return true;
}

// Writes all n bytes of UTF-8 text to a console window as characters.
// Callers hand over whole messages, so no character is cut in two.
long write_console(HANDLE h, const char* data, std::size_t n) {
    const std::wstring text =
        wide(std::string_view(data, std::min(n, largest_transfer)), conversion::lenient);
    for (std::size_t done = 0; done < text.size();) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
        if (!WriteConsoleW(h, text.data() + done, want, &put, nullptr) || put == 0) {
            return failed(-1L);
        }
        done += put;
    }
    return static_cast<long>(std::min(n, largest_transfer));
}

}  // namespace

int open_source_file(const std::string& name) {
    if (names_standard_input(name)) return open_standard_input();
    const std::wstring path = system_name(name);
    if (path.empty() && !name.empty()) return failed_with(ERROR_NO_UNICODE_TRANSLATION, -1);
    // Directories open too (FILE_FLAG_BACKUP_SEMANTICS), so that the caller
    // can tell a directory from a file that is missing, as on POSIX systems.
    HANDLE h = CreateFileW(
        path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (!is_open(h)) return failed(-1);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return failed_as(failure_kind::is_directory, -1);
    }
    return descriptor_for(h, _O_RDONLY);
}

// A named pipe opened by name is one a server has made ready: there is no
// writer to wait for.
bool wait_for_source_writer(int) {
    return true;
}

// Opened rather than created anew, and emptied later (empty_file):
// CREATE_ALWAYS would fail on an existing hidden or system file and drop its
// attributes otherwise, where emptying it keeps the file as it is, like
// O_TRUNC.
int open_output_file(const std::string& name) {
    system_failure refused;
    if (name_refused(name, &refused)) return failed_with(static_cast<DWORD>(refused.code), -1);
    const std::wstring path = system_name(name);
    if (path.empty()) return failed_with(ERROR_NO_UNICODE_TRANSLATION, -1);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!is_open(h)) return failed(-1);
    return descriptor_for(h, _O_WRONLY);
}

// Windows locks are mandatory for the bytes they cover, so the lock covers
// the last byte a file could ever have, which no write of the program
// reaches.  Locks belong to the handle: a second handle of the same file,
// in this process or another, is refused as well.
bool lock_output_file(int fd) {
    const HANDLE h = handle_of(fd);
    if (GetFileType(h) != FILE_TYPE_DISK) return true;  // a device (NUL) or a pipe
    OVERLAPPED last_byte{};
    last_byte.Offset = 0xFFFFFFFE;
    last_byte.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &last_byte)) {
        return true;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return failed_as(failure_kind::in_use, false);
    }
    // No locks on this file system: nothing to be had, nothing to refuse.
    return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || failed(false);
}

bool empty_file(int fd) {
    return GetFileType(handle_of(fd)) != FILE_TYPE_DISK || cut_file(fd, 0);
}

bool describe_file(int fd, file_facts* facts) {
    const HANDLE h = handle_of(fd);
    if (!is_open(h)) return failed_with(ERROR_INVALID_HANDLE, false);
    *facts = file_facts{};
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return failed(false);
    DWORD console_mode = 0;
    facts->is_pipe = type == FILE_TYPE_PIPE;
    facts->is_terminal = type == FILE_TYPE_CHAR && GetConsoleMode(h, &console_mode);
    if (type != FILE_TYPE_DISK) return true;  // a pipe, the console, a device
    // FileStandardInfo, which Wine gives for every handle of a file, also
    // for one inherited from a POSIX shell.
    FILE_STANDARD_INFO info;
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) ||
        !identity_of(h, &facts->identity)) {
        return failed(false);
    }
    facts->is_directory = info.Directory != FALSE;
    facts->is_regular = !facts->is_directory;
    if (facts->is_regular) facts->size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    return true;
}

bool identify_file(const std::string& name, file_identity* identity) {
    const std::wstring path = system_name(name);
    if (path.empty()) return failed_with(ERROR_NO_UNICODE_TRANSLATION, false);
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (!is_open(h)) return failed(false);
    const bool known = GetFileType(h) == FILE_TYPE_DISK && identity_of(h, identity);
    CloseHandle(h);
    return known;
}

bool close_file(int fd) {
    SetLastError(NO_ERROR);
    if (_close(fd) == 0) return true;
    const DWORD code = GetLastError();
    return failed_with(code != NO_ERROR ? code : ERROR_INVALID_HANDLE, false);
}

// A pipe left in non-blocking mode (PIPE_NOWAIT) by the process that
// shares it says ERROR_NO_DATA while it is empty; it is asked again after a
// short wait, as there is no call that waits for its input.
long read_some(int fd, char* buf, std::size_t capacity) {
    constexpr DWORD empty_pipe_wait_ms = 10;
    const DWORD want = static_cast<DWORD>(std::min(capacity, largest_transfer));
    for (;;) {
        DWORD got = 0;
        if (ReadFile(handle_of(fd), buf, want, &got, nullptr)) return static_cast<long>(got);
        const DWORD code = GetLastError();
        // A pipe whose writer has closed its end is at its end.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        if (code != ERROR_NO_DATA) return failed_with(code, -1L);
        Sleep(empty_pipe_wait_ms);
    }
}

// A console window shows characters, not bytes: the program's text is
// UTF-8 (names and the system's reasons in messages), which WriteFile would
// show in the console's code page.  Files and pipes get the bytes.  A pipe
// left in non-blocking mode takes nothing while it is full, and is offered
// the bytes again after a short wait, as reads wait on it.
long write_some(int fd, const char* data, std::size_t n) {
    constexpr DWORD full_pipe_wait_ms = 10;
    const HANDLE h = handle_of(fd);
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) return write_console(h, data, n);
    const DWORD want = static_cast<DWORD>(std::min(n, largest_transfer));
    for (;;) {
        DWORD put = 0;
        if (!WriteFile(h, data, want, &put, nullptr)) return failed(-1L);
        if (put != 0) return static_cast<long>(put);
        Sleep(full_pipe_wait_ms);
    }
}

namespace {

// Whether a read of the pipe would return at once: it holds bytes, or its
// writer is gone, or something is wrong that the read will tell.
bool pipe_has_input(HANDLE h) {
    DWORD available = 0;
    return !PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) || available != 0;
}

// Whether a read of the console would return at once: with line input (the
// console's usual mode) once Enter is among the keys pressed, otherwise
// once any key that types a character is.  A queue longer than is looked
// at is left to the read.
bool console_has_input(HANDLE h, DWORD mode) {
    constexpr DWORD looked_at = 256;  // key downs and ups of a long line
    INPUT_RECORD events[looked_at];
    DWORD count = 0;
    if (!PeekConsoleInputW(h, events, looked_at, &count) || count == looked_at) return true;
    for (DWORD i = 0; i < count; ++i) {
        if (events[i].EventType != KEY_EVENT || !events[i].Event.KeyEvent.bKeyDown) continue;
        const wchar_t typed = events[i].Event.KeyEvent.uChar.UnicodeChar;
        if ((mode & ENABLE_LINE_INPUT) != 0 ? typed == L'\r' : typed != 0) return true;
    }
    return false;
}

}  // namespace

// Neither a pipe nor the console has a wait for its input that a request
// to stop could end, so both are looked at every few milliseconds.
input_wait wait_for_input(int fd, int wait_ms) {
    constexpr ULONGLONG look_every_ms = 10;
    const HANDLE h = handle_of(fd);
    const DWORD type = GetFileType(h);
    DWORD mode = 0;
    const bool console = type == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
    if (type != FILE_TYPE_PIPE && !console) return input_wait::ready;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (interruption_requested()) return input_wait::interrupted;
        if (console ? console_has_input(h, mode) : pipe_has_input(h)) return input_wait::ready;
        const ULONGLONG waited = GetTickCount64() - start;
        if (wait_ms >= 0 && waited >= static_cast<ULONGLONG>(wait_ms)) return input_wait::quiet;
        const ULONGLONG left =
            wait_ms >= 0 ? static_cast<ULONGLONG>(wait_ms) - waited : look_every_ms;
        Sleep(static_cast<DWORD>(std::min(look_every_ms, left)));
    }
}

bool cut_file(int fd, std::uint64_t length) {
    const HANDLE h = handle_of(fd);
    if (!is_open(h)) return failed_with(ERROR_INVALID_HANDLE, false);
    if (GetFileType(h) != FILE_TYPE_DISK) return failed_with(ERROR_INVALID_FUNCTION, false);
    // SetEndOfFile cuts at the file pointer; the pointer is put back after.
    LARGE_INTEGER here{}, end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, &here, FILE_CURRENT)) return failed(false);
    if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) return failed(false);
    const bool cut = SetEndOfFile(h);
    const DWORD code = GetLastError();
    if (!SetFilePointerEx(h, here, nullptr, FILE_BEGIN)) return failed(false);
    return cut || failed_with(code, false);
}

bool file_position(int fd, std::uint64_t* position) {
    const HANDLE h = handle_of(fd);
    LARGE_INTEGER here{};
    if (GetFileType(h) != FILE_TYPE_DISK) return failed_with(ERROR_INVALID_FUNCTION, false);
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, &here, FILE_CURRENT)) return failed(false);
    *position = static_cast<std::uint64_t>(here.QuadPart);
    return true;
}

bool set_file_position(int fd, std::uint64_t position) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(handle_of(fd), to, nullptr, FILE_BEGIN) || failed(false);
}

int open_scratch_file() {
    wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"trv", 0, path) == 0) {
        return failed(-1);
    }
    const HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (!is_open(h)) return failed(-1);
    return descriptor_for(h, _O_RDWR);
}
