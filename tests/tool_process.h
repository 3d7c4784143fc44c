// Runs the tool as a real process in a fresh directory, for the tests of
// its console text, exit status and the files it leaves.  The tool is
// started through child_process::start, as a user's shell starts it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "console_text.h"

namespace fs = std::filesystem;

namespace tool_process {

using namespace console_text;

struct run_result {
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error, bytes as written
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, if any
};

struct run_setup {
    // Fed through a pipe when set; otherwise standard input is /dev/null.
    std::optional<std::string> stdin_bytes;
    std::vector<child_process::resource_limit> limits;
    const char* stdout_path = nullptr;  // standard output to this file instead
    // Standard descriptors of the test's to give the tool instead (a pipe
    // the test holds open, a socket, a terminal); -1 for the defaults.
    // What goes to a given one is not in run_result.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // A terminal of the test's that becomes the tool's controlling terminal.
    int controlling_terminal = -1;
    // Standard descriptors the tool starts without, as after `<&-`.
    bool closed_stdin = false;
    bool closed_stdout = false;
    bool closed_stderr = false;
    bool as_nobody = false;  // see child_process::child_setup
};

// Runs the program argv[0] with its arguments in directory `dir`.
inline run_result run_program(const fs::path& dir, const std::vector<std::string>& argv,
                              const run_setup& setup = {}) {
    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    if (setup.stdin_bytes) {
        EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    } else {
        in_pipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    const int stdout_file =
        setup.stdout_path != nullptr ? open(setup.stdout_path, O_WRONLY | O_CLOEXEC) : -1;

    child_process::child_setup child;
    child.dir = dir.string();
    child.fds.in = setup.closed_stdin    ? child_process::closed
                   : setup.stdin_fd >= 0 ? setup.stdin_fd
                                         : in_pipe[0];
    child.fds.out = setup.closed_stdout    ? child_process::closed
                    : stdout_file >= 0     ? stdout_file
                    : setup.stdout_fd >= 0 ? setup.stdout_fd
                                           : out_pipe[1];
    child.fds.err = setup.closed_stderr    ? child_process::closed
                    : setup.stderr_fd >= 0 ? setup.stderr_fd
                                           : err_pipe[1];
    child.controlling_terminal = setup.controlling_terminal;
    child.limits = setup.limits;
    child.as_nobody = setup.as_nobody;
    const pid_t pid = child_process::start(argv, child);
    EXPECT_GT(pid, 0);
    for (const int fd : {in_pipe[0], out_pipe[1], err_pipe[1], stdout_file}) {
        if (fd >= 0) close(fd);
    }

    std::thread feeder([&] {
        if (setup.stdin_bytes) {
            (void)child_process::write_bytes(in_pipe[1], *setup.stdin_bytes);
            close(in_pipe[1]);
        }
    });
    run_result result;
    std::thread err_reader([&] { result.err = child_process::read_all(err_pipe[0]); });
    result.out = child_process::read_all(out_pipe[0]);
    err_reader.join();
    feeder.join();
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (pid > 0) {
        const child_process::finished f = child_process::wait_for(pid);
        result.status = f.status;
        result.signal = f.signal;
    }
    return result;
}

// Runs the tool with `args` in directory `dir`.
inline run_result run_tool(const fs::path& dir, const std::vector<std::string>& args,
                           const run_setup& setup = {}) {
    std::vector<std::string> argv{TERVALEN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(dir, argv, setup);
}

// Runs a command line in a POSIX shell in directory `dir`, with "$1" the
// tool, so that the shell makes the redirections.
inline run_result run_shell(const fs::path& dir, const std::string& command,
                            const run_setup& setup = {}) {
    return run_program(dir, {"/bin/sh", "-c", command, "sh", TERVALEN_BINARY}, setup);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tervalen-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Names of the regular files and directories the run left, with the
    // contents of the files.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string name = fs::relative(entry.path(), dir).string();
            found[name] = entry.is_directory() ? "<dir>" : read_file(entry.path());
        }
        return found;
    }

    fs::path dir;
};

}  // namespace tool_process
