// The system layer on POSIX systems (Linux and the like).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "system.h"

namespace {

// The calling thread's last failure (last_system_failure).
thread_local int last_failure_code = 0;
thread_local failure_kind last_failure_kind = failure_kind::system;

// Records errno as the reason of the failing call; returns `result` so a
// failure path stays one statement.
template <typename T>
T failed(T result) {
    last_failure_code = errno;
    last_failure_kind = failure_kind::system;
    return result;
}

// The same for a failure the layer finds itself, with a reason of its own.
template <typename T>
T failed_as(failure_kind kind, T result) {
    last_failure_code = 0;
    last_failure_kind = kind;
    return result;
}

// The same for a failure already known, whatever its kind.
template <typename T>
T failed_for(system_failure why, T result) {
    last_failure_code = why.code;
    last_failure_kind = why.kind;
    return result;
}

// strerror_r comes in two kinds; both are picked up here.
[[maybe_unused]] const char* reason_text(int result, const char* buf) {
    return result == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* reason_text(const char* result, const char*) {
    return result;
}

// Which of descriptors 0, 1 and 2 the process was started without
// (prepare_process).
bool closed_at_start[3] = {false, false, false};

// The descriptors the layer opened for the program and has not closed:
// the source, the outputs, the wake pipe.  A name that leads to one of
// them is refused (name_refused).
std::mutex held_mutex;
std::vector<int> held_descriptors;

int held(int fd) {
    if (fd >= 0) {
        std::lock_guard lock(held_mutex);
        held_descriptors.push_back(fd);
    }
    return fd;
}

void let_go(int fd) {
    std::lock_guard lock(held_mutex);
    std::erase(held_descriptors, fd);
}

bool is_held(int fd) {
    std::lock_guard lock(held_mutex);
    return std::find(held_descriptors.begin(), held_descriptors.end(), fd) !=
           held_descriptors.end();
}

// Opens the null device as descriptor `fd`, which is closed, with `mode`.
bool open_null_as(int fd, int mode) {
    const int opened = open("/dev/null", mode);
    if (opened < 0) return false;
    if (opened == fd) return true;
    // Lower descriptors are open already, so the lowest free one is fd
    // itself; this is only reached if another thread got in between.
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    return moved;
}

// `head` followed by the decimal digits of n.
std::string with_number(std::string_view head, long n) {
    char digits[24];
    return std::string(head).append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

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

// The requests to stop: every signal that ends a process at its default
// action and can be caught, whoever sends it (Ctrl+C, kill's default, the
// loss of the terminal, a CPU time limit, a timer, the user's own), but
//  - SIGQUIT (Ctrl+\ on a terminal), whose core dump of the process as it
//    stands is what users send it for, and the way out of a run that does
//    not end;
//  - SIGPIPE and SIGXFSZ, which the program ignores so that the write that
//    raised them fails and is told (prepare_process);
//  - the signals of a fault of the program itself (SIGSEGV, SIGBUS, SIGILL,
//    SIGFPE, SIGABRT, SIGTRAP, SIGSYS), after which nothing it holds can be
//    trusted to write.
// Each ends a run as SIGTERM does.  The real-time signals the C library
// leaves to programs are among them.  One list, read by the watching
// thread, by the handler that stands in for it and by the repeat rule.
sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig :
         {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO, SIGXCPU}) {
        sigaddset(&set, sig);
    }
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
    sigaddset(&set, SIGSTKFLT);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

// Set for good, to the signal, when the first request to stop comes; then
// a byte goes into the wake pipe: wait_for_input watches its read end
// beside the descriptor it waits on, so a wait ends as the request comes.
std::atomic<int> stop_signal{0};
int wake_pipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free, "stop_signal is set in a signal handler");

// Whether a thread of its own takes the requests (watch_for_interruption);
// when none could be started, a handler stands in for it.
bool watching_thread = false;

// The program's work before the process ends by a request to stop.
void (*ending_work)() = nullptr;

// Ends the process by `sig` at its default action, so that a shell sees
// 128 + its number.  The signal is raised at the calling thread and let
// through there alone.  Safe in a signal handler.
[[noreturn]] void end_by(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig);  // not reached: the signal ends the process
}

// Takes the first request to stop: true when it is the first, false when
// one had come before.
bool take_first_request(int sig) {
    int none = 0;
    if (!stop_signal.compare_exchange_strong(none, sig)) return false;
    if (wake_pipe[1] >= 0) (void)!write(wake_pipe[1], "", 1);
    return true;
}

// How long the handler that stands in for the watching thread lets the
// program write before it ends the process itself: whatever an output
// does, the run ends within about a second of a request to stop.
constexpr unsigned stand_in_ending_seconds = 1;

// Stands in for the watching thread when none could be started: it only
// flags the request and wakes the waits; the thread that reads writes what
// it has read and ends the process (wait_for_interruption_to_end).  A
// second request, and the alarm that stands for the time given, end the
// process at once by the first request's signal.
void stand_in_for_watcher(int sig) {
    const int saved_errno = errno;
    if (!take_first_request(sig)) end_by(stop_signal.load());
    alarm(stand_in_ending_seconds);
    errno = saved_errno;
}

struct signal_work {
    void (*before_ending)();
    void (*before_stopping)();
    void (*after_continuing)();
};

// Stops the process as SIGTSTP at its default action does, and returns
// once it is continued.  The signal is raised at this thread, where it is
// held back, and then let through here alone.
void stop_process() {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // the process stops here
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

// The watching thread: waits for one of the signals.  A stop request has
// the program get ready to stop, stops it, and lets it go on once it is
// continued.  Any other has the program get ready to end, and ends it by
// that signal, at its default action.
void take_stop_signal(sigset_t watched, signal_work work) {
    int sig = 0;
    for (;;) {
        if (sigwait(&watched, &sig) != 0) continue;
        if (sig != SIGTSTP) break;
        work.before_stopping();
        stop_process();
        work.after_continuing();
    }
    (void)take_first_request(sig);
    work.before_ending();
    end_by(sig);
}

// /proc/PID/fd or /proc/PID/task/TID/fd of this process, where "0" is
// its standard input.
bool is_own_descriptor_directory(std::string_view dir) {
    const std::string own = with_number("/proc/", getpid());
    if (!dir.starts_with(own)) return false;
    dir.remove_prefix(own.size());
    if (dir == "/fd") return true;
    if (!dir.starts_with("/task/") || !dir.ends_with("/fd")) return false;
    const std::string_view thread = dir.substr(6, dir.size() - 9);
    return !thread.empty() && thread.find_first_not_of("0123456789") == std::string_view::npos;
}

// One step of a name on its way to a file: the directory, resolved in
// full, and the last part, which may be a link, a file, or nothing yet.
struct name_step {
    std::string dir;
    std::string last;
};

// The first step of a name; false when its directory cannot be resolved,
// or it ends in no file's name ("/", "." or "..").
bool first_step(const std::string& name, name_step* step) {
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return false;
    char* const resolved = realpath(dir.c_str(), nullptr);
    if (resolved == nullptr) return false;
    step->dir = resolved;
    std::free(resolved);
    step->last = std::move(last);
    return true;
}

// The step after `step` when its last part is a link: where the link
// leads.  False when it is no link, or the link cannot be read.
bool next_step(const name_step& step, name_step* next) {
    const std::string dir = step.dir == "/" ? "" : step.dir;
    char target[4096];
    const ssize_t length = readlink((dir + "/" + step.last).c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return false;
    const std::string link(target, static_cast<std::size_t>(length));
    return first_step(link.starts_with('/') ? link : dir + "/" + link, next);
}

// As many links as the system itself follows in one name.
constexpr int most_links = 40;

// The descriptor number a directory entry of /proc/PID/fd names: decimal
// digits without a leading zero, as the system reads them; -1 for any
// other name.
int descriptor_number(std::string_view last) {
    if (last.empty() || last.size() > 9 || (last.size() > 1 && last[0] == '0')) return -1;
    int fd = -1;
    const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), fd);
    return error == std::errc() && end == last.data() + last.size() ? fd : -1;
}

// The descriptor of this process that the name leads to, its links
// followed one by one; -1 for none.  The last link of /dev/stdout is
// /proc/self/fd/1, which the system would open as a file of its own,
// whatever descriptor 1 holds.
int descriptor_named(const std::string& name) {
    if (names_standard_input(name)) return standard_input;
    name_step step;
    if (!first_step(name, &step)) return -1;
    for (int links = 0; links <= most_links; ++links) {
        if (is_own_descriptor_directory(step.dir)) return descriptor_number(step.last);
        if (!next_step(step, &step)) return -1;
    }
    return -1;
}

// Where a name that leads to no file would create one: its links followed
// to the last, which names nothing yet.  False when the name leads to a
// file, or cannot be followed.
bool step_to_create(const std::string& name, name_step* step) {
    if (!first_step(name, step)) return false;
    for (int links = 0; links <= most_links; ++links) {
        if (next_step(*step, step)) continue;
        struct stat st;
        const std::string dir = step->dir == "/" ? "" : step->dir;
        return lstat((dir + "/" + step->last).c_str(), &st) != 0 && errno == ENOENT;
    }
    return false;
}

}  // namespace

// The null device takes the place of a closed descriptor: for writing
// only on standard input and for reading only on standard output and
// error, so each fails as a closed descriptor would in the direction it is
// used in ("Bad file descriptor").
void prepare_process() {
    for (int fd = standard_input; fd <= standard_error; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closed_at_start[fd] = true;
            (void)open_null_as(fd, fd == standard_input ? O_WRONLY : O_RDONLY);
        }
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> program_arguments(int argc, char* argv[]) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::string environment_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

system_failure last_system_failure() {
    return {last_failure_code, last_failure_kind};
}

std::string failure_reason(system_failure failure) {
    if (failure.kind != failure_kind::system)
        return std::string(named_failure_reason(failure.kind));
    char buf[256] = "";
    const char* text = reason_text(strerror_r(failure.code, buf, sizeof buf), buf);
    if (text != nullptr && *text != '\0') return text;
    return with_number("Unknown error ", failure.code);
}

namespace {

// Whether a name that leads to descriptor `fd` of this process (-1 for
// none) is refused, and why.
bool descriptor_refused(int fd, system_failure* why) {
    if (fd < 0) return false;
    if (fd <= standard_error && closed_at_start[fd]) {
        *why = {EBADF, failure_kind::system};
        return true;
    }
    if (!is_held(fd)) return false;
    *why = named_failure(failure_kind::held_by_program);
    return true;
}

}  // namespace

bool name_refused(const std::string& name, system_failure* why) {
    return descriptor_refused(descriptor_named(name), why);
}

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

bool would_create_one_file(const std::string& a, const std::string& b) {
    name_step end_a, end_b;
    struct stat dir_a, dir_b;
    return step_to_create(a, &end_a) && step_to_create(b, &end_b) && end_a.last == end_b.last &&
           stat(end_a.dir.c_str(), &dir_a) == 0 && stat(end_b.dir.c_str(), &dir_b) == 0 &&
           dir_a.st_dev == dir_b.st_dev && dir_a.st_ino == dir_b.st_ino;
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
    for (;;) {
        if (stop_signal.load() != 0) return input_wait::interrupted;
        int timeout = -1;
        if (wait_ms >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        // Without a wake pipe the request is looked for ten times a second.
        if (wake_pipe[0] < 0 && (timeout < 0 || timeout > 100)) timeout = 100;
        struct pollfd watched[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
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

void watch_for_interruption(void (*before_ending)(), void (*before_stopping)(),
                            void (*after_continuing)()) {
    ending_work = before_ending;
    // A signal ignored at the start (under nohup, say) stays ignored.
    const sigset_t stop_signals = stop_signal_set();
    sigset_t requests, watched;
    sigemptyset(&requests);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now;
        if (sigismember(&stop_signals, sig) == 1 && sigaction(sig, nullptr, &now) == 0 &&
            now.sa_handler != SIG_IGN) {
            sigaddset(&requests, sig);
        }
    }
    watched = requests;
    struct sigaction stop_now;
    if (sigaction(SIGTSTP, nullptr, &stop_now) == 0 && stop_now.sa_handler != SIG_IGN) {
        sigaddset(&watched, SIGTSTP);
    }
    // Held back in this thread, and so in every thread started after.
    if (pthread_sigmask(SIG_BLOCK, &watched, nullptr) != 0) return;
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        (void)held(wake_pipe[0]);
        (void)held(wake_pipe[1]);
    } else {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    // Set before the thread starts, which then sees it.
    watching_thread = true;
    try {
        std::thread(take_stop_signal, watched,
                    signal_work{before_ending, before_stopping, after_continuing})
            .detach();
        return;
    } catch (...) {
        watching_thread = false;
    }
    // No thread to be had (a process limit): a handler flags each request,
    // and the reading thread ends the run.  Ctrl+Z stops the process at its
    // default action.
    struct sigaction stand_in = {};
    stand_in.sa_handler = stand_in_for_watcher;
    stand_in.sa_mask = stop_signals;
    stand_in.sa_flags = SA_RESTART;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&requests, sig) == 1) (void)sigaction(sig, &stand_in, nullptr);
    }
    pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
}

bool interruption_requested() {
    return stop_signal.load() != 0;
}

// The watching thread holds the signals back in every thread, so another
// request waits to be taken here.  The handler that stands in for it ends
// the process at a second request itself.
bool interruption_repeated() {
    if (!watching_thread) return false;
    const sigset_t stop_signals = stop_signal_set();
    const struct timespec now = {0, 0};
    return sigtimedwait(&stop_signals, nullptr, &now) > 0;
}

void wait_for_interruption_to_end() {
    if (!watching_thread && stop_signal.load() != 0) {
        if (ending_work != nullptr) ending_work();
        end_by(stop_signal.load());
    }
    for (;;) pause();
}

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
