#include "run/progress.h"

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
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "memory_file.h"
#include "pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr char clear_below[] = "\x1b[J";
constexpr char erase_line[] = "\r\x1b[J";
constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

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

// The display's terminals show its bytes as written.
constexpr auto raw = pseudo_terminal::line_mode::raw;

// What the terminal shows within `wait`.
std::string shown_within(const pseudo_terminal& terminal, std::chrono::milliseconds wait) {
    std::string shown;
    terminal.read_screen(shown, static_cast<int>(wait.count()));
    return shown;
}

// Advances the counters a chunk at a time, as the record loop does, until
// the terminal shows a drawn line or `how_long` has passed.  Returns what
// the terminal showed meanwhile.
std::string feed_until_drawn(progress_counters& counters, const pseudo_terminal* terminal,
                             std::chrono::milliseconds how_long) {
    std::string seen;
    const auto until = steady::now() + how_long;
    while (steady::now() < until && seen.find(clear_below) == std::string::npos) {
        counters.bytes_read.fetch_add(mib, std::memory_order_relaxed);
        counters.records.fetch_add(10000, std::memory_order_relaxed);
        if (terminal != nullptr) {
            seen += shown_within(*terminal, 10ms);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return seen;
}

// The text of every drawn line: what stands between the last "\r" before
// a clearing sequence and that sequence.
std::vector<std::string> drawn_lines(const std::string& shown) {
    std::vector<std::string> lines;
    for (std::size_t from = 0, clear; (clear = shown.find(clear_below, from)) != std::string::npos;
         from = clear + std::strlen(clear_below)) {
        const std::size_t start = shown.rfind('\r', clear);
        if (start != std::string::npos && start >= from && clear > start + 1)
            lines.push_back(shown.substr(start + 1, clear - start - 1));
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
        // GiB from 1024 MiB on, each size in its own unit, also cut.
        {gib * 5 / 2, 100 * gib, 0, 1.0, "tervalen: 2.5 of 100.0 GiB (2%), 2560.0 MiB/s"},
        {gib, gib, 0, 1.0, "tervalen: 1.0 of 1.0 GiB (100%), 1024.0 MiB/s"},
        {3 * gib, 0, 5, 1.0, "tervalen: 5 records, 3.0 GiB, 3072.0 MiB/s"},
        // 100% only once everything is read, even where the share rounds up.
        {(std::uint64_t{1} << 60) - 1, std::uint64_t{1} << 60, 0, 1024.0,
         "tervalen: 1073741823.9 of 1073741824.0 GiB (99%), 1073741824.0 MiB/s, 0:01 left"},
        // A source that grew while it was read.
        {3 * mib, 2 * mib, 0, 1.0, "tervalen: 3.0 of 2.0 MiB (100%), 3.0 MiB/s"},
        // No time yet, or next to none: no division by zero, no overflow.
        {5 * mib, 0, 7, 0.0, "tervalen: 7 records, 5.0 MiB, 0.0 MiB/s"},
        {max, 0, max, 1e-9,
         "tervalen: 18446744073709551615 records, 17179869183.9 GiB, 100000000000000.0 MiB/s"},
        // The time left at the mean rate, once three seconds have passed.
        {256 * mib, gib, 0, 4.0, "tervalen: 256.0 MiB of 1.0 GiB (25%), 64.0 MiB/s, 0:12 left"},
        {256 * mib, gib, 0, 2.99, "tervalen: 256.0 MiB of 1.0 GiB (25%), 85.6 MiB/s"},
        // Rounded up: 1.33 s left shows as 0:02, and a moment as 0:01.
        {3 * mib, 4 * mib, 0, 4.0, "tervalen: 3.0 of 4.0 MiB (75%), 0.7 MiB/s, 0:02 left"},
        {gib - 1, gib, 0, 10.0, "tervalen: 1023.9 MiB of 1.0 GiB (99%), 102.3 MiB/s, 0:01 left"},
        // Minutes and seconds, then hours from 1:00:00 on.
        {mib, 1200 * mib, 0, 3.0, "tervalen: 1.0 MiB of 1.1 GiB (0%), 0.3 MiB/s, 59:57 left"},
        {mib, 1201 * mib, 0, 3.0, "tervalen: 1.0 MiB of 1.1 GiB (0%), 0.3 MiB/s, 1:00:00 left"},
        {mib, 10000 * mib, 0, 3.0, "tervalen: 1.0 MiB of 9.7 GiB (0%), 0.3 MiB/s, 8:19:57 left"},
        // Under a thousand hours; beyond, or with nothing read yet, or
        // everything read, no estimate.
        {mib, 1200000 * mib, 0, 3.0,
         "tervalen: 1.0 MiB of 1171.8 GiB (0%), 0.3 MiB/s, 999:59:57 left"},
        {mib, 1200001 * mib, 0, 3.0, "tervalen: 1.0 MiB of 1171.8 GiB (0%), 0.3 MiB/s"},
        {1, max, 0, 1e9, "tervalen: 0.0 MiB of 17179869183.9 GiB (0%), 0.0 MiB/s"},
        {0, gib, 0, 60.0, "tervalen: 0.0 MiB of 1.0 GiB (0%), 0.0 MiB/s"},
        {3 * mib, 2 * mib, 0, 10.0, "tervalen: 3.0 of 2.0 MiB (100%), 0.3 MiB/s"},
        // A pipe: no size, so never a time left.
        {256 * mib, 0, 9, 60.0, "tervalen: 9 records, 256.0 MiB, 4.2 MiB/s"},
    };
    for (const line_case& c : cases) {
        EXPECT_EQ(progress_line(c.bytes, c.total, c.records, c.seconds), c.text)
            << c.bytes << " of " << c.total << " in " << c.seconds << " s";
    }
}

// A line too wide for its room loses its parts from the last: the time
// left, then the speed; never a part cut in two.  Without room for the
// first part there is no line.
TEST(ProgressLine, FitsItsWidthByWholeParts) {
    const char* const known = "tervalen: 256.0 MiB of 1.0 GiB (25%), 64.0 MiB/s, 0:12 left";
    const char* const unknown = "tervalen: 9 records, 256.0 MiB, 64.0 MiB/s";
    struct width_case {
        std::uint64_t total;
        std::size_t width;
        std::size_t shown;  // characters of the whole line shown
    };
    for (const width_case& c : {
             width_case{gib, 59, 59},
             width_case{gib, 58, 48},
             width_case{gib, 48, 48},
             width_case{gib, 47, 36},
             width_case{gib, 36, 36},
             width_case{gib, 35, 0},
             width_case{gib, 0, 0},
             width_case{0, 42, 42},
             width_case{0, 41, 30},
             width_case{0, 30, 30},
             width_case{0, 29, 0},
         }) {
        const std::string whole = c.total != 0 ? known : unknown;
        const std::uint64_t records = c.total != 0 ? 0 : 9;
        EXPECT_EQ(progress_line(256 * mib, c.total, records, 4.0, c.width),
                  whole.substr(0, c.shown))
            << "width " << c.width;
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
    pseudo_terminal tty(raw, c.columns);
    progress_counters counters;
    std::string shown;
    {
        progress_display display(tty.screen, c.total, counters);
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
    testing::Values(drawing_case{"KnownSize", std::uint64_t{1} << 30, 0, " of 1.0 GiB ("},
                    drawing_case{"UnknownSize", 0, 0, " records, "},
                    drawing_case{"NarrowTerminal", std::uint64_t{1} << 30, 40, "GiB ("}),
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
        seen += shown_within(terminal, 10ms);
    }
    return seen;
}

// The time left appears once the rate has settled, a few seconds into the
// run.  (A pipe's line never tells one: ShowsWhatWasReadAndHowFast.)
TEST_F(ProgressDisplay, TellsTheTimeLeftOnceSettled) {
    pseudo_terminal tty(raw);
    progress_counters counters;
    std::string shown;
    {
        progress_display display(tty.screen, std::uint64_t{1} << 40, counters);
        shown = feed_until_shown(counters, tty, " left" + std::string(clear_below), patience);
    }
    shown += tty.read_all_written();
    const std::vector<std::string> lines = drawn_lines(shown);
    ASSERT_GE(lines.size(), 2u) << shown;
    EXPECT_EQ(lines.front().find(" left"), std::string::npos)
        << "told before the rate settled: " << lines.front();
    // H:MM:SS at 100 MiB/s or so of a TiB.
    const std::string& last = lines.back();
    ASSERT_TRUE(last.ends_with(" left")) << shown;
    const std::size_t at = last.rfind(", ");
    ASSERT_NE(at, std::string::npos) << last;
    const std::string left = last.substr(at + 2, last.size() - at - 2 - 5);
    EXPECT_EQ(left.find_first_not_of("0123456789:"), std::string::npos) << last;
    EXPECT_EQ(std::count(left.begin(), left.end(), ':'), 2) << last;
}

// What the terminal shows until it has shown a whole drawn line.
std::string wait_for_a_line(const pseudo_terminal& tty) {
    std::string shown;
    const auto give_up = steady::now() + patience;
    while (drawn_lines(shown).empty() && steady::now() < give_up) shown += shown_within(tty, 100ms);
    return shown;
}

// The speed a drawn line shows, in MiB/s.
double shown_speed(const std::string& line) {
    const std::size_t end = line.find(" MiB/s");
    const std::size_t start = line.rfind(", ", end);
    if (end == std::string::npos || start == std::string::npos) return -1.0;
    return std::stod(line.substr(start + 2, end - start - 2));
}

// Ctrl+Z stops the run for a while: the speed is that of the time it ran.
// The counters stand still at 100 MiB, so the speed a line shows is 100 MiB
// over the running time the display counted.  That is at most the time
// from the display's start to the line, less the time between suspend()
// and resume(); counting the stopped time too would show a speed three
// times lower.
TEST_F(ProgressDisplay, LeavesTheTimeStoppedOutOfTheSpeed) {
    constexpr auto stopped_for = 2s;
    pseudo_terminal tty(raw);
    progress_counters counters;
    counters.bytes_read = 100 * mib;
    const auto started = steady::now();
    progress_display display(tty.screen, std::uint64_t{1} << 40, counters);
    ASSERT_FALSE(drawn_lines(wait_for_a_line(tty)).empty()) << "nothing drawn";
    display.suspend();
    const auto suspended = steady::now();
    std::this_thread::sleep_for(stopped_for);
    (void)tty.read_all_written();  // the erase
    const auto resumed = steady::now();
    display.resume();
    const std::vector<std::string> lines = drawn_lines(wait_for_a_line(tty));
    const auto drawn_by = steady::now();
    display.stop();
    ASSERT_FALSE(lines.empty()) << "nothing drawn after resume()";

    const double running = std::chrono::duration<double>(drawn_by - started).count() -
                           std::chrono::duration<double>(resumed - suspended).count();
    EXPECT_GE(shown_speed(lines.front()), 100.0 / running - 0.1)
        << lines.front() << " after " << running << " s of running";
}

// A model of what a terminal shows from the progress line's row down, fed
// the display's bytes: printed text, "\r", ESC [ K and ESC [ J.  The line
// is held as the terminal's one logical line, over as many rows as the
// width makes of it.  When the window is narrowed, a terminal that rewraps
// keeps the logical line, and the cursor where it was in it, over more
// rows; one that does not cuts the row at the new width.
class line_screen {
  public:
    line_screen(std::size_t columns, bool rewraps) : columns_(columns), rewraps_(rewraps) {}

    void show(std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            if (bytes[at] == '\r') {
                cursor_ -= cursor_ % columns_;
            } else if (bytes.substr(at).starts_with("\x1b[K")) {
                const std::size_t row_end = cursor_ - cursor_ % columns_ + columns_;
                for (std::size_t i = cursor_; i < std::min(row_end, text_.size()); ++i)
                    text_[i] = ' ';
                at += 2;
            } else if (bytes.substr(at).starts_with("\x1b[J")) {
                text_.resize(std::min(text_.size(), cursor_));
                at += 2;
            } else {
                if (text_.size() <= cursor_) text_.resize(cursor_ + 1, ' ');
                text_[cursor_++] = bytes[at];
            }
        }
    }

    void narrow(std::size_t columns) {
        if (!rewraps_) {
            text_.resize(std::min(text_.size(), columns));
            cursor_ = std::min(cursor_, columns - 1);
        }
        columns_ = columns;
    }

    // The rows that show anything, blanks at their ends left out.
    std::vector<std::string> rows() const {
        std::vector<std::string> shown;
        for (std::size_t at = 0; at < text_.size(); at += columns_) {
            std::string row = text_.substr(at, columns_);
            row.erase(row.find_last_not_of(' ') + 1);
            shown.push_back(row);
        }
        while (!shown.empty() && shown.back().empty()) shown.pop_back();
        return shown;
    }

  private:
    std::string text_;
    std::size_t cursor_ = 0;
    std::size_t columns_;
    bool rewraps_;
};

// The window is narrowed in the middle of a run, then narrowed again below
// any useful line.  Every draw fits the line to the window as it is then,
// and leaves no part of an earlier, longer line on the screen, whether the
// terminal rewraps that line over two rows or cuts it at the new width; in
// the narrowest window the line goes.
TEST_F(ProgressDisplay, FitsTheLineToTheWindowAtEveryDraw) {
    pseudo_terminal tty(raw, 80);
    line_screen rewrapping(80, true), cutting(80, false);
    const auto show = [&](const std::string& bytes) {
        rewrapping.show(bytes);
        cutting.show(bytes);
    };
    progress_counters counters;
    counters.bytes_read = 100 * mib;
    progress_display display(tty.screen, std::uint64_t{1} << 30, counters);
    std::string shown = wait_for_a_line(tty);
    show(shown);
    ASSERT_FALSE(drawn_lines(shown).empty()) << "nothing drawn";
    ASSERT_GT(drawn_lines(shown).back().size(), 40u) << shown;

    // What a second shows after a change: a few draws, so that at least one
    // is wholly at the new width.
    const auto narrowed_to = [&](unsigned short columns) {
        tty.resize(columns);
        rewrapping.narrow(columns);
        cutting.narrow(columns);
        std::string after;
        for (const auto until = steady::now() + 1s; steady::now() < until;)
            after += shown_within(tty, 100ms);
        show(after);
        return after;
    };
    const std::vector<std::string> narrow_lines = drawn_lines(narrowed_to(40));
    ASSERT_GE(narrow_lines.size(), 2u);
    EXPECT_LE(narrow_lines.back().size(), 39u) << narrow_lines.back();
    EXPECT_EQ(narrow_lines.back(), "tervalen: 100.0 MiB of 1.0 GiB (9%)");
    EXPECT_EQ(rewrapping.rows(), std::vector<std::string>{narrow_lines.back()});
    EXPECT_EQ(cutting.rows(), std::vector<std::string>{narrow_lines.back()});

    const std::string narrowest = narrowed_to(20);
    EXPECT_TRUE(drawn_lines(narrowest).empty()) << narrowest;
    EXPECT_EQ(rewrapping.rows(), std::vector<std::string>{}) << narrowest;
    EXPECT_EQ(cutting.rows(), std::vector<std::string>{}) << narrowest;
    display.stop();
}

// Nothing on a pipe, a file or a dumb terminal, nor in a window too narrow
// for any useful line: one column, or twenty.
TEST_F(ProgressDisplay, WritesNothingWhereNoTerminalWantsIt) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    memory_file file;
    pseudo_terminal dumb_tty(raw), one_column(raw, 1), twenty_columns(raw, 20);
    progress_counters counters;
    std::string on_dumb_tty;
    {
        std::optional<progress_display> dumb;
        {
            term_variable term("dumb");
            dumb.emplace(dumb_tty.screen, 0, counters);
        }
        progress_display on_pipe(pipe_fds[1], 0, counters);
        progress_display on_file(file.fd(), std::uint64_t{1} << 30, counters);
        progress_display on_one_column(one_column.screen, 0, counters);
        progress_display on_twenty_columns(twenty_columns.screen, std::uint64_t{1} << 30, counters);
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
    EXPECT_EQ(one_column.read_all_written(), "");
    EXPECT_EQ(twenty_columns.read_all_written(), "");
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
        const int ctty = open(tty.screen_name.c_str(), O_RDWR | O_CLOEXEC);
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
    pseudo_terminal tty(raw);
    int status = -1;
    const std::string in_foreground = run_as_job(tty, false, patience, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(in_foreground.find(clear_below), std::string::npos) << in_foreground;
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
    pseudo_terminal tty(raw);
    ASSERT_EQ(tcflow(tty.screen, TCOOFF), 0);
    {
        const int probe = open(tty.screen_name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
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
            tcflow(tty.screen, TCOON);
        }
    });

    progress_counters counters;
    {
        progress_display display(tty.screen, 0, counters);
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
    tcflow(tty.screen, TCOON);
}

}  // namespace
