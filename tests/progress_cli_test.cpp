// The progress line as a user's shell meets it: drawn on standard error
// when that is a terminal, and nothing at all written there when it is a
// pipe or a file, so that a script's log and a pipeline's reader get only
// what the run has to say.  Each run lasts long enough to draw: its source
// is a pipe that pauses past the first draw, and the same run on a
// terminal shows the line.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "literal_model.h"
#include "pseudo_terminal.h"
#include "tool_process.h"

namespace {

using namespace tool_process;

// A record with a positive key field, one with a negative one.
const std::string record_pair =
    "000001     12.50      1.00      1.25      0.00      0.00\r\n"
    "000002     -3.00      2.00     -4.50      0.00      0.00\r\n";

std::string records(std::size_t pairs) {
    std::string text;
    text.reserve(pairs * record_pair.size());
    for (std::size_t i = 0; i < pairs; ++i) text += record_pair;
    return text;
}

enum class error_kind { pipe, file, terminal };

// Splits a source read from a pipe, with standard error of `kind`, and
// gives what reached standard error.  The first part of the source is more
// than a pipe holds, so the tool is reading it, with its progress line set
// up, when the pause begins; the pause outlasts the first draw.
std::string standard_error_of_run(const fs::path& dir, error_kind kind, const std::string& first,
                                  const std::string& rest, std::string* out, int* status) {
    int source[2], console[2], error_pipe[2] = {-1, -1};
    EXPECT_EQ(pipe2(source, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(console, O_CLOEXEC), 0);
    std::optional<pseudo_terminal> terminal;
    int error_fd = -1;
    switch (kind) {
        case error_kind::pipe:
            EXPECT_EQ(pipe2(error_pipe, O_CLOEXEC), 0);
            error_fd = error_pipe[1];
            break;
        case error_kind::file:
            error_fd =
                open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            break;
        case error_kind::terminal:
            terminal.emplace(pseudo_terminal::line_mode::raw, 100);
            error_fd = terminal->screen;
            break;
    }
    EXPECT_GE(error_fd, 0);

    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds = {source[0], console[1], error_fd};
    // The line is drawn on any terminal but a "dumb" one, whatever the
    // test's own TERM says.
    const pid_t pid = child_process::start(
        {"/usr/bin/env", "TERM=xterm", TERVALEN_BINARY, "/dev/stdin", "s"}, setup);
    EXPECT_GT(pid, 0);
    close(source[0]);
    close(console[1]);
    if (kind != error_kind::terminal) close(error_fd);

    std::string shown;
    std::atomic<bool> ended{false};
    std::thread error_reader([&] {
        if (kind == error_kind::pipe) {
            shown = child_process::read_all(error_pipe[0]);
        } else if (kind == error_kind::terminal) {
            while (!ended) terminal->read_screen(shown, 100);
        }
    });
    std::thread console_reader([&] { *out = child_process::read_all(console[0]); });
    EXPECT_TRUE(child_process::write_bytes(source[1], first));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_TRUE(child_process::write_bytes(source[1], rest));
    close(source[1]);
    *status = pid > 0 ? child_process::wait_for(pid).status : -1;
    console_reader.join();
    ended = true;
    error_reader.join();
    if (kind == error_kind::terminal) shown += terminal->read_all_written();
    close(console[0]);
    if (error_pipe[0] >= 0) close(error_pipe[0]);
    if (kind == error_kind::file) shown = read_file(dir / "err.txt");
    return shown;
}

struct error_case {
    error_kind kind;
    const char* name;
};

void PrintTo(const error_case& c, std::ostream* os) {
    *os << c.name;
}

class ProgressOnStandardError : public TempDirTest,
                                public testing::WithParamInterface<error_case> {};

TEST_P(ProgressOnStandardError, DrawnOnATerminalOnly) {
    const error_case& c = GetParam();
    const std::size_t first_pairs = 16384;  // 1.8 MiB, far more than a pipe holds
    const std::size_t rest_pairs = 100;
    const std::string first = records(first_pairs), rest = records(rest_pairs);
    std::string out;
    int status = -1;
    const std::string shown = standard_error_of_run(dir, c.kind, first, rest, &out, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, console_text::summary(first_pairs + rest_pairs, first_pairs + rest_pairs));
    EXPECT_EQ(read_file(dir / "sPos.txt"), model_split(first + rest).positive);
    if (c.kind == error_kind::terminal) {
        // The run lasts long enough for the line to be drawn: the runs on a
        // pipe and a file, the same but for standard error, do too.
        EXPECT_NE(shown.find("tervalen: "), std::string::npos) << shown;
        EXPECT_NE(shown.find(" records, "), std::string::npos) << shown;
    } else {
        EXPECT_EQ(shown, "");
    }
}

INSTANTIATE_TEST_SUITE_P(StandardError, ProgressOnStandardError,
                         testing::Values(error_case{error_kind::terminal, "Terminal"},
                                         error_case{error_kind::pipe, "Pipe"},
                                         error_case{error_kind::file, "File"}),
                         [](const testing::TestParamInfo<error_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
