// The process on Windows: its set-up, its arguments and environment, and
// the console's requests to stop it (Ctrl+C, Ctrl+Break, the closing of the
// console window).

#include <atomic>
#include <cwchar>
#include <string>
#include <vector>

#include "system/files.h"
#include "system/process.h"
#include "system/windows/layer.h"
#include "system/windows_api.h"
// Not in the lean set of windows.h either.
#include <shellapi.h>

using namespace windows_side;

namespace {

// Opens the null device as standard descriptor fd, which has no handle:
// for reading only on standard output and error, so that a write there
// fails as it would without a handle, instead of vanishing.
void open_null_as(int fd) {
    const DWORD access = fd == standard_input ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE h = CreateFileW(L"NUL", access, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (!is_open(h)) return;
    const int null_fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (null_fd < 0) {
        CloseHandle(h);
        return;
    }
    if (null_fd != fd) {
        (void)_dup2(null_fd, fd);
        (void)_close(null_fd);
    }
    static constexpr DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    SetStdHandle(which[fd], handle_of(fd));
}

void (*interruption_work)() = nullptr;
std::atomic<int> stop_requests{0};

// Runs on a thread the system starts for each request.  The first one does
// the work and ends the process as Windows ends it on Ctrl+C; a later one
// only counts, for interruption_repeated.  TerminateProcess, not
// ExitProcess: no static object is destroyed under threads still running.
BOOL WINAPI take_stop_request(DWORD request) {
    if (request != CTRL_C_EVENT && request != CTRL_BREAK_EVENT && request != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (stop_requests.fetch_add(1) != 0) return TRUE;
    if (interruption_work != nullptr) interruption_work();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void prepare_process() {
    // There is no SIGPIPE or SIGXFSZ: a write to a pipe with no reader or
    // past a quota fails and says so.  A process started without some
    // standard handle gets the null device there, as on POSIX systems; and
    // the C runtime is told to pass bytes unchanged on every standard
    // descriptor, although the program itself never goes through it.
    for (int fd = standard_input; fd <= standard_error; ++fd) {
        if (!is_open(handle_of(fd))) {
            note_closed_at_start(fd);
            open_null_as(fd);
        }
        (void)_setmode(fd, _O_BINARY);
    }
}

std::vector<std::string> program_arguments(int, char*[]) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(utf8(wide_args[i], std::wcslen(wide_args[i])));
    LocalFree(wide_args);
    return args;
}

std::string environment_variable(const char* name) {
    const std::wstring wide_name = wide(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    return length < size ? utf8(value.data(), length) : std::string();
}

void watch_for_interruption(void (*before_ending)(), void (*)(), void (*)()) {
    interruption_work = before_ending;
    (void)SetConsoleCtrlHandler(take_stop_request, TRUE);
}

bool interruption_requested() {
    return stop_requests.load() > 0;
}

bool interruption_repeated() {
    return stop_requests.load() > 1;
}

void wait_for_interruption_to_end() {
    for (;;) Sleep(INFINITE);
}
