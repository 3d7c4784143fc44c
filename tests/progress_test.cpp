#include "progress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "memory_file.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr char clear_to_end[] = "\x1b[K";
constexpr char erase_line[] = "\r\x1b[K";
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Long enough for a display to draw its first line if it were going to:
// the first one is due after about a second.
constexpr auto quiet_run = 1500ms;
// Only reached when something is wrong; a working display is far quicker.
constexpr auto patience = 60s;

// The display reads TERM when it is made; each test sets it as it needs and
// puts the old value back.
class term_variable {
  public:
    explicit term_variable(const char* value) {
        if (const char* old = std::getenv("TERM")) old_ = old;
        setenv("TERM", value, 1);
    }
    ~term_variable() {
        if (old_) {
            setenv("TERM", old_->c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }
    term_variable(const term_variable&) = delete;
    term_variable& operator=(const term_variable&) = delete;

  private:
    std::optional<std::string> old_;
};

// A pseudo-terminal in raw mode: what is written on the slave side is read
// back, unchanged, on the master side.
class pseudo_terminal {
  public:
    explicit pseudo_terminal(unsigned short columns = 0) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_name_ = ptsname(master_);
        slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) throw std::runtime_error("cannot open " + slave_name_);
        struct termios mode;
        tcgetattr(slave_, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave_, TCSANOW, &mode);
        struct winsize size = {};
        size.ws_col = columns;
        size.ws_row = columns == 0 ? 0 : 24;
        ioctl(slave_, TIOCSWINSZ, &size);
    }
    ~pseudo_terminal() {
        close(slave_);
        close(master_);
    }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    int slave() const { return slave_; }
    const std::string& slave_name() const { return slave_name_; }

    // What reaches the master side within `wait`.
    std::string read_some(std::chrono::milliseconds wait) const {
        struct pollfd ready = {master_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return {};
        char buf[4096];
        const ssize_t got = read(master_, buf, sizeof buf);
        return got > 0 ? std::string(buf, static_cast<std::size_t>(got)) : std::string();
    }

    // Everything written on the slave side so far and not read yet.  Bytes
    // pass to the master side a little later than they are written, but in
    // order: a mark written now arrives after all of them.
    std::string read_all_written() const {
        static const std::string mark = "\x01-end-\x02";
        if (write(slave_, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()))
            return "<mark not written>";
        std::string seen;
        const auto give_up = steady::now() + patience;
        while (!seen.ends_with(mark) && steady::now() < give_up) seen += read_some(100ms);
        if (!seen.ends_with(mark)) return seen + "<mark not seen>";
        seen.resize(seen.size() - mark.size());
        return seen;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_name_;
};

// Advances the counters a chunk at a time, as the record loop does, until
// the terminal shows a drawn line or `how_long` has passed.  Returns what
// the terminal showed meanwhile.
std::string feed_until_drawn(progress_counters& counters, const pseudo_terminal* terminal,
                             std::chrono::milliseconds how_long) {
    std::string seen;
    const auto until = steady::now() + how_long;
    while (steady::now() < until && seen.find(clear_to_end) == std::string::npos) {
        counters.bytes_read.fetch_add(mib, std::memory_order_relaxed);
        counters.records.fetch_add(10000, std::memory_order_relaxed);
        if (terminal != nullptr) {
            seen += terminal->read_some(10ms);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return seen;
}

// The text of every drawn line: what stands between a "\r" and the
// following erase to the end of the line.
std::vector<std::string> drawn_lines(const std::string& shown) {
    std::vector<std::string> lines;
    for (std::size_t at = shown.find('\r'); at != std::string::npos;
         at = shown.find('\r', at + 1)) {
        const std::size_t end = shown.find(clear_to_end, at);
        if (end != std::string::npos && end > at + 1)
            lines.push_back(shown.substr(at + 1, end - at - 1));
    }
    return lines;
}

class ProgressDisplay : public testing::Test {
  protected:
    term_variable term_{"xterm"};
};

TEST(ProgressLine, ShowsWhatWasReadAndHowFast) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct line_case {
        std::uint64_t bytes, total, records;
        double seconds;
        const char* text;
    };
    const line_case cases[] = {
        {0, 0, 0, 1.0, "tervalen: 0 records, 0.0 MiB, 0.0 MiB/s"},
        {3 * mib / 2, 0, 12345, 0.5, "tervalen: 12345 records, 1.5 MiB, 3.0 MiB/s"},
        // MiB are cut, not rounded: the display never shows more than read.
        {mib - 1, 10 * mib, 1, 1.0, "tervalen: 0.9 of 10.0 MiB (9%), 0.9 MiB/s"},
        {mib / 4, mib / 2, 1, 1.0, "tervalen: 0.2 of 0.5 MiB (50%), 0.2 MiB/s"},
        // 100% only once everything is read, even where the share rounds up.
        {(std::uint64_t{1} << 60) - 1, std::uint64_t{1} << 60, 0, 1024.0,
         "tervalen: 1099511627775.9 of 1099511627776.0 MiB (99%), 1073741824.0 MiB/s, 0:01 left"},
        // A source that grew while it was read.
        {3 * mib, 2 * mib, 0, 1.0, "tervalen: 3.0 of 2.0 MiB (100%), 3.0 MiB/s"},
        // No time yet, or next to none: no division by zero, no overflow.
        {5 * mib, 0, 7, 0.0, "tervalen: 7 records, 5.0 MiB, 0.0 MiB/s"},
        {max, 0, max, 1e-9,
         "tervalen: 18446744073709551615 records, 17592186044415.9 MiB, 100000000000000.0 MiB/s"},
        // The time left at the mean rate, once three seconds have passed.
        {256 * mib, 1024 * mib, 0, 4.0,
         "tervalen: 256.0 of 1024.0 MiB (25%), 64.0 MiB/s, 0:12 left"},
        {256 * mib, 1024 * mib, 0, 2.99, "tervalen: 256.0 of 1024.0 MiB (25%), 85.6 MiB/s"},
        // Rounded up: 1.33 s left shows as 0:02, and a moment as 0:01.
        {3 * mib, 4 * mib, 0, 4.0, "tervalen: 3.0 of 4.0 MiB (75%), 0.7 MiB/s, 0:02 left"},
        {1024 * mib - 1, 1024 * mib, 0, 10.0,
         "tervalen: 1023.9 of 1024.0 MiB (99%), 102.3 MiB/s, 0:01 left"},
        // Minutes and seconds, then hours from 1:00:00 on.
        {mib, 1200 * mib, 0, 3.0, "tervalen: 1.0 of 1200.0 MiB (0%), 0.3 MiB/s, 59:57 left"},
        {mib, 1201 * mib, 0, 3.0, "tervalen: 1.0 of 1201.0 MiB (0%), 0.3 MiB/s, 1:00:00 left"},
        {mib, 10000 * mib, 0, 3.0, "tervalen: 1.0 of 10000.0 MiB (0%), 0.3 MiB/s, 8:19:57 left"},
        // Under a thousand hours; beyond, or with nothing read yet, or
        // everything read, no estimate.
        {mib, 1200000 * mib, 0, 3.0,
         "tervalen: 1.0 of 1200000.0 MiB (0%), 0.3 MiB/s, 999:59:57 left"},
        {mib, 1200001 * mib, 0, 3.0, "tervalen: 1.0 of 1200001.0 MiB (0%), 0.3 MiB/s"},
        {1, max, 0, 1e9, "tervalen: 0.0 of 17592186044415.9 MiB (0%), 0.0 MiB/s"},
        {0, 1024 * mib, 0, 60.0, "tervalen: 0.0 of 1024.0 MiB (0%), 0.0 MiB/s"},
        {3 * mib, 2 * mib, 0, 10.0, "tervalen: 3.0 of 2.0 MiB (100%), 0.3 MiB/s"},
        // A pipe: no size, so never a time left.
        {256 * mib, 0, 9, 60.0, "tervalen: 9 records, 256.0 MiB, 4.2 MiB/s"},
    };
    for (const line_case& c : cases) {
        EXPECT_EQ(progress_line(c.bytes, c.total, c.records, c.seconds), c.text)
            << c.bytes << " of " << c.total << " in " << c.seconds << " s";
    }
}

struct drawing_case {
    const char* name;
    std::uint64_t total;
    unsigned short columns;  // 0: the terminal does not say
    const char* shows;
};

void PrintTo(const drawing_case& c, std::ostream* os) {
    *os << c.name;
}

class ProgressOnATerminal : public ProgressDisplay,
                            public testing::WithParamInterface<drawing_case> {};

TEST_P(ProgressOnATerminal, DrawsOneLineAndErasesIt) {
    const drawing_case& c = GetParam();
    pseudo_terminal tty(c.columns);
    progress_counters counters;
    std::string shown;
    {
        progress_display display(tty.slave(), c.total, counters);
        shown = feed_until_drawn(counters, &tty, patience);
        display.stop();
        shown += tty.read_all_written();
        display.stop();
    }
    EXPECT_EQ(tty.read_all_written(), "") << "written after stop()";

    const std::vector<std::string> lines = drawn_lines(shown);
    ASSERT_FALSE(lines.empty()) << shown;
    const std::size_t room = (c.columns == 0 ? 80 : c.columns) - 1;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("tervalen: ")) << line;
        EXPECT_LE(line.size(), room) << line;
    }
    EXPECT_NE(lines.back().find(c.shows), std::string::npos) << lines.back();
    // The cursor stays on its line, and the line is left empty.
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with(erase_line)) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ProgressOnATerminal,
    testing::Values(drawing_case{"KnownSize", std::uint64_t{1} << 30, 0, " of 1024.0 MiB ("},
                    drawing_case{"UnknownSize", 0, 0, " records, "},
                    drawing_case{"NarrowTerminal", std::uint64_t{1} << 30, 24, "tervalen: "}),
    [](const testing::TestParamInfo<drawing_case>& info) { return info.param.name; });

// Advances the counters as feed_until_drawn does until the terminal has
// shown `text` or `how_long` has passed.  Returns what it showed meanwhile.
std::string feed_until_shown(progress_counters& counters, const pseudo_terminal& terminal,
                             const std::string& text, std::chrono::milliseconds how_long) {
    std::string seen;
    const auto until = steady::now() + how_long;
    while (steady::now() < until && seen.find(text) == std::string::npos) {
        counters.bytes_read.fetch_add(mib, std::memory_order_relaxed);
        counters.records.fetch_add(10000, std::memory_order_relaxed);
        seen += terminal.read_some(10ms);
    }
    return seen;
}

// The time left appears once the rate has settled, a few seconds into the
// run, for a source of known size; a pipe's size is not known, and its line
// never tells one, however long it runs.
TEST_F(ProgressDisplay, TellsTheTimeLeftOnceSettledAndOnlyForAKnownSize) {
    constexpr auto settled_and_more = 4500ms;
    struct time_left_case {
        const char* source;
        std::uint64_t total;
        bool tells_time_left;
    };
    for (const time_left_case& c :
         {time_left_case{"file", std::uint64_t{1} << 40, true}, time_left_case{"pipe", 0, false}}) {
        SCOPED_TRACE(c.source);
        pseudo_terminal tty;
        progress_counters counters;
        std::string shown;
        {
            progress_display display(tty.slave(), c.total, counters);
            shown = feed_until_shown(counters, tty, " left" + std::string(clear_to_end),
                                     c.tells_time_left ? patience : settled_and_more);
        }
        shown += tty.read_all_written();
        const std::vector<std::string> lines = drawn_lines(shown);
        ASSERT_GE(lines.size(), 2u) << shown;
        EXPECT_EQ(lines.front().find(" left"), std::string::npos)
            << "told before the rate settled: " << lines.front();
        std::size_t telling = 0;
        for (const std::string& line : lines) telling += line.find(" left") != std::string::npos;
        if (c.tells_time_left) {
            // H:MM:SS at 100 MiB/s or so of a TiB.
            EXPECT_NE(telling, 0u) << shown;
            const std::string& last = lines[lines.size() - 1];
            const std::size_t at = last.rfind(", ");
            ASSERT_NE(at, std::string::npos) << last;
            const std::string left = last.substr(at + 2, last.size() - at - 2 - 5);
            EXPECT_EQ(left.find_first_not_of("0123456789:"), std::string::npos) << last;
            EXPECT_EQ(std::count(left.begin(), left.end(), ':'), 2) << last;
        } else {
            EXPECT_EQ(telling, 0u) << shown;
        }
    }
}

TEST_F(ProgressDisplay, WritesNothingWhereNoTerminalWantsIt) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    memory_file file;
    pseudo_terminal dumb_tty;
    progress_counters counters;
    std::string on_dumb_tty;
    {
        std::optional<progress_display> dumb;
        {
            term_variable term("dumb");
            dumb.emplace(dumb_tty.slave(), 0, counters);
        }
        progress_display on_pipe(pipe_fds[1], 0, counters);
        progress_display on_file(file.fd(), std::uint64_t{1} << 30, counters);
        on_dumb_tty = feed_until_drawn(counters, &dumb_tty, quiet_run);
    }
    on_dumb_tty += dumb_tty.read_all_written();
    char buf[64];
    const ssize_t in_pipe = read(pipe_fds[0], buf, sizeof buf);
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    EXPECT_EQ(in_pipe, -1) << "the pipe got " << in_pipe << " bytes";
    EXPECT_EQ(file.contents(), "");
    EXPECT_EQ(on_dumb_tty, "");
}

// Runs a display in a new session whose controlling terminal is `tty`, from
// a job in the foreground or in the background, and returns what reached the
// terminal.  *status is the job's exit status; 0 when it ran as meant.
std::string run_as_job(const pseudo_terminal& tty, bool background,
                       std::chrono::milliseconds how_long, int* status) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return "<no pipe>";
    const pid_t leader = fork();
    if (leader == 0) {
        // The session leader: the first terminal it opens becomes its
        // controlling terminal, with its own group in the foreground.
        close(report[0]);
        if (setsid() < 0) _exit(10);
        const int ctty = open(tty.slave_name().c_str(), O_RDWR | O_CLOEXEC);
        if (ctty < 0) _exit(11);
        ioctl(ctty, TIOCSCTTY, 0);
        if (tcgetpgrp(ctty) != getpgrp()) _exit(12);
        // Writes from the background are allowed, as on most terminals, so
        // a display that drew there would be seen.
        struct termios mode;
        tcgetattr(ctty, &mode);
        mode.c_lflag &= ~TOSTOP;
        tcsetattr(ctty, TCSANOW, &mode);

        const pid_t job = fork();
        if (job == 0) {
            if (background && setpgid(0, 0) != 0) _exit(13);
            progress_counters counters;
            std::string shown;
            {
                progress_display display(ctty, 0, counters);
                shown = feed_until_drawn(counters, &tty, how_long);
            }
            shown += tty.read_all_written();
            const bool sent =
                write(report[1], shown.data(), shown.size()) == static_cast<ssize_t>(shown.size());
            _exit(sent ? 0 : 14);
        }
        int job_status = 0;
        if (job < 0 || waitpid(job, &job_status, 0) != job) _exit(15);
        _exit(WIFEXITED(job_status) ? WEXITSTATUS(job_status) : 16);
    }
    close(report[1]);
    std::string shown;
    char buf[4096];
    for (ssize_t got; (got = read(report[0], buf, sizeof buf)) != 0;) {
        if (got > 0) {
            shown.append(buf, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(report[0]);
    int leader_status = 0;
    *status = leader > 0 && waitpid(leader, &leader_status, 0) == leader && WIFEXITED(leader_status)
                  ? WEXITSTATUS(leader_status)
                  : -1;
    return shown;
}

TEST_F(ProgressDisplay, DrawsOnlyInTheForegroundOfItsTerminal) {
    pseudo_terminal tty;
    int status = -1;
    const std::string in_foreground = run_as_job(tty, false, patience, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(in_foreground.find(clear_to_end), std::string::npos) << in_foreground;
    EXPECT_TRUE(in_foreground.ends_with(erase_line)) << in_foreground;

    const std::string in_background = run_as_job(tty, true, quiet_run, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(in_background, "");
}

// A terminal that takes no output (stopped with ^S, or nobody reading it)
// must not hold up the end of the run.  A display whose writes blocked would
// never return from stop(); after a long wait the terminal is let go again
// here, so such a fault fails the test instead of hanging it.
TEST_F(ProgressDisplay, StopReturnsWhileTheTerminalTakesNoOutput) {
    pseudo_terminal tty;
    ASSERT_EQ(tcflow(tty.slave(), TCOOFF), 0);
    {
        const int probe = open(tty.slave_name().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        ASSERT_GE(probe, 0);
        errno = 0;
        const ssize_t took = write(probe, "x", 1);
        const int why = errno;
        close(probe);
        ASSERT_EQ(took, -1) << "output is not held back; the test would prove nothing";
        ASSERT_EQ(why, EAGAIN);
    }

    std::mutex mutex;
    std::condition_variable done_changed;
    bool stopped = false;
    bool had_to_let_go = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done_changed.wait_for(lock, patience, [&] { return stopped; })) {
            had_to_let_go = true;
            tcflow(tty.slave(), TCOON);
        }
    });

    progress_counters counters;
    {
        progress_display display(tty.slave(), 0, counters);
        feed_until_drawn(counters, nullptr, quiet_run);
        display.stop();
    }
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    done_changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(had_to_let_go) << "stop() waited for the terminal";
    tcflow(tty.slave(), TCOON);
}

}  // namespace
