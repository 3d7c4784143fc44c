// Programs started as child processes the way a user's shell starts them:
// every signal at its default disposition, no signal blocked, only the
// standard descriptors inherited, and real resource limits.  A test process
// may itself ignore or block signals, or hold pipe ends open; none of that
// may reach the program under test and hide how it behaves for a user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "tool_paths.h"

namespace child_process {

// Values of standard_fds besides a descriptor of the test process.
inline constexpr int inherit = -1;  // the test's own standard descriptor
inline constexpr int closed = -2;   // no descriptor at all, as after `<&-`

// Descriptors that become the child's standard input, output and error.
struct standard_fds {
    int in = inherit;
    int out = inherit;
    int err = inherit;
};

// A resource limit set in the child, soft and hard alike (`ulimit`).
struct resource_limit {
    int resource;
    rlim_t value;
};

struct child_setup {
    std::string dir;  // working directory; the test's own when empty
    standard_fds fds;
    std::vector<resource_limit> limits;
    // Runs as the unprivileged user "nobody", for limits that the system
    // does not enforce on root (RLIMIT_NPROC).  Needs root.
    bool as_nobody = false;
    // In a process group of its own, as a shell with job control starts a
    // job: Ctrl+Z (SIGTSTP) then stops it, where the system would discard
    // the signal for a group no shell could continue.
    bool own_process_group = false;
    // A terminal of the test's, which becomes the child's controlling
    // terminal (/dev/tty) in a session of its own, as a login shell's is;
    // -1 for none.
    int controlling_terminal = -1;
};

// The user id and group id of "nobody", or false when there is none.
inline bool nobody_ids(uid_t* uid, gid_t* gid) {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) return false;
    *uid = user->pw_uid;
    *gid = user->pw_gid;
    return true;
}

// Starts argv[0] with arguments argv.  Returns the child's process id, or -1
// when no process could be made.  A child that cannot be set up as asked
// ends with status 127 before the program runs.
inline pid_t start(const std::vector<std::string>& argv, const child_setup& setup = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    uid_t uid = 0;
    gid_t gid = 0;
    if (setup.as_nobody && !nobody_ids(&uid, &gid)) return -1;
    const pid_t pid = fork();
    if (pid != 0) return pid;

    // Only async-signal-safe calls from here: the test may run threads.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) (void)sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) _exit(127);

    if (setup.own_process_group && setpgid(0, 0) != 0) _exit(127);
    if (setup.controlling_terminal >= 0 &&
        (setsid() < 0 || ioctl(setup.controlling_terminal, TIOCSCTTY, 0) != 0)) {
        _exit(127);
    }
    if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) _exit(127);
    const int wanted[3] = {setup.fds.in, setup.fds.out, setup.fds.err};
    for (int target = 0; target < 3; ++target) {
        if (wanted[target] == inherit) {
            continue;
        } else if (wanted[target] == closed) {
            (void)close(target);
        } else if (wanted[target] == target) {
            if (fcntl(target, F_SETFD, 0) != 0) _exit(127);
        } else if (dup2(wanted[target], target) < 0) {
            _exit(127);
        }
    }
    if (close_range(3, ~0u, 0) != 0) _exit(127);

    if (setup.as_nobody && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
        _exit(127);
    }
    for (const resource_limit& limit : setup.limits) {
        const rlimit both{limit.value, limit.value};
        if (setrlimit(limit.resource, &both) != 0) _exit(127);
    }
    execv(args[0], args.data());
    _exit(127);
}

struct finished {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, if any
    long max_rss_kib = 0;
};

inline finished wait_for(pid_t pid) {
    int wstatus = 0;
    rusage usage{};
    finished f;
    if (wait4(pid, &wstatus, 0, &usage) != pid) return f;
    if (WIFEXITED(wstatus)) f.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) f.signal = WTERMSIG(wstatus);
    f.max_rss_kib = usage.ru_maxrss;
    return f;
}

// Everything readable from fd until its end.
inline std::string read_all(int fd) {
    std::string bytes;
    char buf[65536];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Writes all of bytes to fd, resuming after short writes and interrupted
// calls.  Returns false once a write fails.  Async-signal-safe, so a forked
// child may use it.
inline bool write_bytes(int fd, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace child_process
