// Files on POSIX systems: opening, locking, reading, writing, cutting and
// closing them, and what they are.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "system/files.h"
#include "system/posix/layer.h"
#include "system/process.h"

using namespace posix_side;

namespace {

// /dev/tty, which stands for the process's controlling terminal.
const dev_t controlling_terminal_node = makedev(5, 0);

// The device of the process's controlling terminal, when a standard
// descriptor is on it: tcgetpgrp answers on the controlling terminal
// alone.  False otherwise; /dev/tty then can be none of the standard
// streams, whatever else it is.
bool controlling_terminal(dev_t* device) {
    for (int fd = standard_input; fd <= standard_error; ++fd) {
        struct stat st;
        if (isatty(fd) == 1 && tcgetpgrp(fd) != -1 && fstat(fd, &st) == 0 &&
            st.st_rdev != controlling_terminal_node) {
            *device = st.st_rdev;
            return true;
        }
    }
    return false;
}

file_identity identity_of(const struct stat& st) {
    file_identity id;
    if (S_ISCHR(st.st_mode)) {
        // The device behind the node, whatever node names it; /dev/tty
        // stands for the controlling terminal.
        dev_t device = st.st_rdev;
        if (device == controlling_terminal_node && !controlling_terminal(&device)) return id;
        id.device = true;
        id.index_low = static_cast<std::uint64_t>(device);
        id.known = true;
        return id;
    }
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index_low = static_cast<std::uint64_t>(st.st_ino);
    id.known = true;
    return id;
}

}  // namespace

// A named pipe is opened non-blocking, which does not wait for a writer;
// read_some waits for its bytes as it does on any non-blocking source.
// Anything else is made blocking again at once: the flag only kept the
// open from waiting (a terminal line's carrier, say).
int open_source_file(const std::string& name) {
    const int named = descriptor_named(name);
    system_failure refused;
    if (descriptor_refused(named, &refused)) return failed_for(refused, -1);
    int fd;
    if (named == standard_input) {
        fd = fcntl(standard_input, F_DUPFD_CLOEXEC, standard_error + 1);
    } else {
        fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode)) {
            (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    if (fd < 0) return failed(-1);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return failed_as(failure_kind::is_directory, -1);
    }
    return held(fd);
}

// A named pipe with no writer yet polls as neither readable nor ended: the
// system reports its end only once a writer has come and gone.
bool wait_for_source_writer(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(false);
    if (!S_ISFIFO(st.st_mode)) return true;
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        const int result = poll(&ready, 1, -1);
        if (result > 0) return true;
        if (result < 0 && errno != EINTR) return failed(false);
    }
}

int open_output_file(const std::string& name) {
    system_failure refused;
    if (name_refused(name, &refused)) return failed_for(refused, -1);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    return fd >= 0 ? held(fd) : failed(-1);
}

// flock locks belong to the open file, not to the process, so a second
// open of the same file, by this process or another, is refused as well.
// A device such as /dev/null or a terminal is not locked: it keeps nothing
// that a run could empty, and any number of runs may write there at once.
bool lock_output_file(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(false);
    if (S_ISCHR(st.st_mode)) return true;
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    if (errno == EWOULDBLOCK) return failed_as(failure_kind::in_use, false);
    // No locks on this file system (some network file systems): nothing
    // to be had, and nothing to refuse.
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || failed(false);
}

bool empty_file(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(false);
    return !S_ISREG(st.st_mode) || cut_file(fd, 0);
}

bool describe_file(int fd, file_facts* facts) {
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(false);
    facts->identity = identity_of(st);
    facts->is_directory = S_ISDIR(st.st_mode);
    facts->is_regular = S_ISREG(st.st_mode);
    facts->is_pipe = S_ISFIFO(st.st_mode);
    facts->is_socket = S_ISSOCK(st.st_mode);
    facts->is_terminal = isatty(fd) == 1;
    facts->size = facts->is_regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

bool identify_file(const std::string& name, file_identity* identity) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return failed(false);
    *identity = identity_of(st);
    return true;
}

bool close_file(int fd) {
    let_go(fd);
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    return close(fd) == 0 || failed(false);
}

// A descriptor the process shares with others may have been left
// non-blocking by one of them (a shell, a job runner): a read that finds
// nothing there yet waits for input, and a write that finds no room waits
// for room, as they would on a blocking descriptor.  So the summary reaches
// a non-blocking pipe whose reader comes late.  `transfer` is the read or
// the write, made again until it goes through or fails; `ready_for` is
// what it waits for, POLLIN or POLLOUT.
namespace {

template <typename Transfer>
long transferred(int fd, short ready_for, Transfer transfer) {
    for (;;) {
        const ssize_t done = transfer();
        if (done >= 0) return static_cast<long>(done);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return failed(-1L);
        struct pollfd ready = {fd, ready_for, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) return failed(-1L);
    }
}

}  // namespace

long read_some(int fd, char* buf, std::size_t capacity) {
    return transferred(fd, POLLIN, [&] { return read(fd, buf, capacity); });
}

long write_some(int fd, const char* data, std::size_t n) {
    return transferred(fd, POLLOUT, [&] { return write(fd, data, n); });
}

input_wait wait_for_input(int fd, int wait_ms) {
    using clock = std::chrono::steady_clock;
    const clock::time_point until = clock::now() + std::chrono::milliseconds(wait_ms);
    const int wake = interruption_wake_descriptor();
    for (;;) {
        if (interruption_requested()) return input_wait::interrupted;
        int timeout = -1;
        if (wait_ms >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        // Without a wake pipe the request is looked for ten times a second.
        if (wake < 0 && (timeout < 0 || timeout > 100)) timeout = 100;
        struct pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int found = poll(watched, 2, timeout);
        // A descriptor that cannot be polled is left to the read, which
        // tells what is wrong with it.
        if (found < 0 && errno != EINTR) return input_wait::ready;
        if (found > 0 && watched[0].revents != 0) return input_wait::ready;
        if (wait_ms >= 0 && clock::now() >= until) return input_wait::quiet;
    }
}

bool cut_file(int fd, std::uint64_t length) {
    int result;
    do {
        result = ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 || failed(false);
}

bool file_position(int fd, std::uint64_t* position) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return failed(false);
    *position = static_cast<std::uint64_t>(at);
    return true;
}

bool set_file_position(int fd, std::uint64_t position) {
    return lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0 || failed(false);
}

int open_scratch_file() {
    const int fd = memfd_create("tervalen", MFD_CLOEXEC);
    return fd >= 0 ? fd : failed(-1);
}
