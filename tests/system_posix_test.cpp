// The POSIX side of the system layer where it differs from the Windows one:
// the process setup and the system's own failure texts.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "system/system.h"

namespace {

bool is_null_device(int fd) {
    struct stat given, null;
    return fstat(fd, &given) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(given.st_mode) &&
           given.st_rdev == null.st_rdev;
}

bool ignored(int signal_number) {
    struct sigaction action {};
    return sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Runs check in a child process with standard input and standard error
// closed and every signal at its default, as a careless caller may start
// the tool; the test process itself stays as it is.
template <typename Check>
int status_of_child(Check check) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        close(STDIN_FILENO);
        close(STDERR_FILENO);
        _exit(check());
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 100 + WTERMSIG(wstatus);
}

// The closed descriptors get the null device, so that no file takes their
// place, and stay closed to the program all the same: standard input
// opens as no source, and a write to standard error fails as on a closed
// descriptor.
TEST(SystemLayerPosix, SetupOpensClosedStandardDescriptorsAndIgnoresWriteSignals) {
    const int status = status_of_child([] {
        prepare_process();
        if (!is_null_device(STDIN_FILENO)) return 1;
        if (!is_null_device(STDERR_FILENO)) return 2;
        if (is_null_device(STDOUT_FILENO)) return 3;  // the open one is left alone
        if (!ignored(SIGPIPE)) return 4;
        if (!ignored(SIGXFSZ)) return 5;
        // A file opened now does not take a standard descriptor's place.
        const int fd = open_output_file("/dev/null");
        if (fd <= STDERR_FILENO) return 6;
        if (write_some(STDERR_FILENO, "x", 1) != -1 || last_system_failure().code != EBADF)
            return 7;
        if (open_source_file("/dev/stdin") != -1 || last_system_failure().code != EBADF) return 8;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// Output names that do not lead to a file yet, and would create one file:
// a link from one to the other, dangling, in either spelling, through
// another link, or two links to one name.  Two names of two files, or a
// name that leads to a file, are not.
TEST(SystemLayerPosix, NamesThatWouldCreateOneFile) {
    char made[] = "/tmp/tervalen-names-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made;
    const auto link = [&](const std::string& target, const char* name) {
        ASSERT_EQ(symlink(target.c_str(), (dir + "/" + name).c_str()), 0) << name;
    };
    link("b", "a");
    link("./c-link", "b-via");
    link(dir + "/c", "c-link");
    link("shared", "d");
    link("shared", "e");
    link("exists", "f");
    ASSERT_EQ(close(open((dir + "/exists").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    link("nodir/x", "g");
    struct names_case {
        const char *one, *other;
        bool one_file;
    };
    for (const names_case& c : {
             names_case{"a", "b", true},
             names_case{"b", "a", true},
             names_case{"b-via", "c", true},
             names_case{"d", "e", true},
             names_case{"d", "./shared", true},
             names_case{"a", "c", false},
             names_case{"b", "c", false},
             names_case{"f", "exists", false},
             names_case{"g", "nodir/x", false},
         }) {
        EXPECT_EQ(would_create_one_file(dir + "/" + c.one, dir + "/" + c.other), c.one_file)
            << c.one << " and " << c.other;
    }
    std::filesystem::remove_all(dir);
}

TEST(SystemLayerPosix, FailureTextIsTheSystemsOwn) {
    EXPECT_LT(open_source_file("/nonexistent/tervalen"), 0);
    EXPECT_EQ(last_system_failure().code, ENOENT);
    EXPECT_EQ(failure_reason(last_system_failure()), "No such file or directory");
    EXPECT_EQ(failure_reason({EACCES}), "Permission denied");
}

// A write to a pipe with no reader fails with EPIPE instead of ending the
// process.
TEST(SystemLayerPosix, WriteToAClosedPipeFails) {
    const int status = status_of_child([] {
        prepare_process();
        int ends[2];
        if (pipe(ends) != 0) return 1;
        close(ends[0]);
        if (write_some(ends[1], "x", 1) != -1) return 2;
        return last_system_failure().code == EPIPE ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

// A pipe is quiet while it is empty and open, and ready once it holds
// bytes or its writer has closed it (a read then returns at once, with its
// end); an ordinary file is always ready.
TEST(SystemLayerPosix, WaitingForInput) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(wait_for_input(ends[0], 0), input_wait::quiet);
    EXPECT_EQ(wait_for_input(ends[0], 30), input_wait::quiet);
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    EXPECT_EQ(wait_for_input(ends[0], 0), input_wait::ready);
    EXPECT_EQ(wait_for_input(ends[0], -1), input_wait::ready);
    char got;
    ASSERT_EQ(read(ends[0], &got, 1), 1);
    close(ends[1]);
    EXPECT_EQ(wait_for_input(ends[0], 5000), input_wait::ready);
    close(ends[0]);

    const int file = open_scratch_file();
    ASSERT_GE(file, 0);
    EXPECT_EQ(wait_for_input(file, 5000), input_wait::ready);  // at its end
    EXPECT_TRUE(close_file(file));
}

TEST(SystemLayerPosix, ThePipeCannotBeCut) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(cut_file(ends[1], 0));
    EXPECT_EQ(last_system_failure().code, EINVAL);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
