// The console on POSIX systems: a terminal a status line is drawn on.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "system/console.h"
#include "system/posix/layer.h"

using posix_side::with_number;

namespace {

// A second open of the terminal behind fd, non-blocking, so no write can
// hold up the run; the flag applies to this open alone, not to the standard
// error the process shares with others.  -1 when it cannot be had.
int open_nonblocking(int fd) {
    const int copy = open(with_number("/proc/self/fd/", fd).c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (copy < 0) return -1;
    struct stat given, opened;
    if (fstat(fd, &given) != 0 || fstat(copy, &opened) != 0 || given.st_rdev != opened.st_rdev ||
        isatty(copy) != 1) {
        close(copy);
        return -1;
    }
    return copy;
}

}  // namespace

status_console::status_console(int fd) : query_fd_(fd), write_fd_(fd) {
    if (isatty(fd) != 1) return;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return;
    usable_ = true;
    const int copy = open_nonblocking(fd);
    if (copy >= 0) {
        write_fd_ = copy;
        own_write_fd_ = true;
    }
}

status_console::~status_console() {
    if (own_write_fd_) close(write_fd_);
}

std::size_t status_console::columns() const {
    struct winsize size {};
    if (ioctl(query_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// In the background when fd is the controlling terminal and another process
// group has it.
bool status_console::in_foreground() const {
    const pid_t foreground = tcgetpgrp(query_fd_);
    return foreground == -1 || foreground == getpgrp();
}

std::size_t status_console::put(std::string_view text, int wait_ms) {
    std::size_t done = 0;
    while (done < text.size()) {
        struct pollfd ready = {write_fd_, POLLOUT, 0};
        if (poll(&ready, 1, wait_ms) != 1 || (ready.revents & POLLOUT) == 0) break;
        const ssize_t n = write(write_fd_, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// A write to the terminal from the background would stop the whole process
// when the terminal has TOSTOP set; with the signal blocked in this thread
// such a write just goes through.
void status_console::prepare_writer_thread() {
    sigset_t tty_output;
    sigemptyset(&tty_output);
    sigaddset(&tty_output, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &tty_output, nullptr);
}
