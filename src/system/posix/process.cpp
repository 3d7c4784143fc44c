// The process on POSIX systems: its set-up, its arguments and environment,
// and the signals that ask it to stop, taken by a thread of their own.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "system/files.h"
#include "system/posix/layer.h"
#include "system/process.h"

using namespace posix_side;

namespace {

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

}  // namespace

// The null device takes the place of a closed descriptor: for writing
// only on standard input and for reading only on standard output and
// error, so each fails as a closed descriptor would in the direction it is
// used in ("Bad file descriptor").
void prepare_process() {
    for (int fd = standard_input; fd <= standard_error; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            note_closed_at_start(fd);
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

int posix_side::interruption_wake_descriptor() {
    return wake_pipe[0];
}
