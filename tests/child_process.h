// Programs started as child processes with chosen standard descriptors, for
// the tests that need more than tool_process::run_tool: one program piped
// into another, a standard output nobody reads, the child's peak memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace child_process {

// Descriptors that become the child's standard input, output and error;
// -1 leaves the test's own.
struct standard_fds {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts argv[0] with arguments argv in directory dir (the test's own when
// empty).  The child gets no other descriptor of the test process, so a pipe
// end held by the test never keeps a child's input open.
inline pid_t start(const std::vector<std::string>& argv, const std::string& dir, standard_fds fds) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Only async-signal-safe calls from here: the test may run threads.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    const int wanted[3] = {fds.in, fds.out, fds.err};
    for (int target = 0; target < 3; ++target) {
        if (wanted[target] < 0) continue;
        if (wanted[target] == target) {
            fcntl(target, F_SETFD, 0);
        } else if (dup2(wanted[target], target) < 0) {
            _exit(127);
        }
    }
    close_range(3, ~0u, 0);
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

}  // namespace child_process
