// The console on Windows: a console window a status line is drawn on.

#include <string_view>

#include "system/console.h"
#include "system/windows/layer.h"
#include "system/windows_api.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

using namespace windows_side;

// A console is what GetConsoleMode accepts: not a file, a pipe or NUL,
// which the C runtime's isatty counts as a terminal too.  The line is
// cleared with "ESC [ J" where the console takes virtual-terminal
// sequences (switched on here, and back off at the end); older consoles
// get blanks instead.  There is no job control, so the program is always
// in the foreground; and no non-blocking console writes, so a console held
// by a selection holds the display thread, never the record loop.
status_console::status_console(int fd) : query_fd_(fd), write_fd_(fd) {
    const HANDLE h = handle_of(fd);
    DWORD mode = 0;
    if (!is_open(h) || !GetConsoleMode(h, &mode)) return;
    usable_ = true;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return;
    if (SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        restore_mode_ = mode;
        mode_changed_ = true;
    } else {
        escapes_ = false;
    }
}

status_console::~status_console() {
    if (mode_changed_) SetConsoleMode(handle_of(query_fd_), static_cast<DWORD>(restore_mode_));
}

std::size_t status_console::columns() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle_of(query_fd_), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return static_cast<std::size_t>(width);
    }
    return 80;
}

bool status_console::in_foreground() const {
    return true;
}

std::size_t status_console::put(std::string_view text, int) {
    DWORD put = 0;
    if (!WriteFile(handle_of(write_fd_), text.data(), static_cast<DWORD>(text.size()), &put,
                   nullptr)) {
        return 0;
    }
    return put;
}

void status_console::prepare_writer_thread() {}
