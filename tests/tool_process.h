// Runs the tool as a real process in a fresh directory, for the tests of
// its console text, exit status and the files it leaves.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace fs = std::filesystem;

namespace tool_process {

struct run_result {
    std::string out;  // standard output, bytes as written
    int status = -1;  // exit status, or -1 when killed by a signal
};

struct run_setup {
    std::optional<std::string> stdin_bytes;  // fed through a pipe when set
    rlim_t file_size_limit = RLIM_INFINITY;
    const char* stdout_path = nullptr;  // standard output to this file instead
};

// Runs the tool with `args` in directory `dir`.
inline run_result run_tool(const fs::path& dir, const std::vector<std::string>& args,
                           const run_setup& setup = {}) {
    int out_pipe[2], in_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(in_pipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(in_pipe[0], STDIN_FILENO);
        if (setup.stdout_path != nullptr) {
            const int fd = open(setup.stdout_path, O_WRONLY);
            dup2(fd, STDOUT_FILENO);
        } else {
            dup2(out_pipe[1], STDOUT_FILENO);
        }
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (setup.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{setup.file_size_limit, setup.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv{const_cast<char*>(TERVALEN_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TERVALEN_BINARY, argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    std::thread feeder([&] {
        if (setup.stdin_bytes) {
            const std::string& bytes = *setup.stdin_bytes;
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t put = write(in_pipe[1], bytes.data() + at, bytes.size() - at);
                if (put <= 0) break;
                at += static_cast<std::size_t>(put);
            }
        }
        close(in_pipe[1]);
    });
    run_result result;
    char buf[4096];
    for (ssize_t got; (got = read(out_pipe[0], buf, sizeof buf)) > 0;) result.out.append(buf, got);
    close(out_pipe[0]);
    feeder.join();
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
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
