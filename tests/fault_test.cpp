// Faults around the tool: outputs that stop taking data part way (a full
// device, a file size limit, a reader that goes away), a standard output
// nobody reads, and sources that vanish or break off while being read.
//
// Whatever fails, the tool must say so and must not pass off a damaged file
// as a good one: every byte that reached an output file is the byte a
// complete run writes there, so a failed run leaves exact prefixes, and of
// whole lines wherever the file can be cut back.  The tool is started as a
// user's shell starts it, so a signal such as SIGXFSZ does what it does to
// a user.

#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "literal_model.h"
#include "memory_file.h"
#include "pseudo_terminal.h"
#include "splitter.h"
#include "tool_process.h"

namespace {

using namespace tool_process;
using OutputFault = TempDirTest;
using SourceFault = TempDirTest;

std::string summary(const model_output& m) {
    return console_text::summary(m.positive_count, m.negative_count);
}

// `count` typical records; every third one has a negative key field.
std::string make_records(int count) {
    std::string source;
    char line[96];
    for (int i = 0; i < count; ++i) {
        const double key = (i % 3 == 1 ? -1 : 1) * (1 + i % 977) * 0.125;
        std::snprintf(line, sizeof line, "%06d%10.2f%10.2f%10.3f%10.3f%10.3f\r\n", i % 1000000,
                      i * 0.37, -(i % 101) * 1.5, key, (i % 13) * 0.001, 99.9995);
        source += line;
    }
    return source;
}

// What reached a file in a run that failed part way must be a prefix of
// what a complete run writes: possibly cut inside a line, never different.
void expect_prefix(const std::string& written, const std::string& complete, const char* file) {
    const std::size_t common =
        std::mismatch(written.begin(), written.end(), complete.begin(), complete.end()).first -
        written.begin();
    EXPECT_EQ(common, written.size())
        << file << ": " << written.size() << " bytes written, of which only " << common
        << " agree with a complete run (" << complete.size() << " bytes)";
}

// What is left in a regular file after a failed run: a prefix of the
// complete output that ends at the end of a line.  A fragment such as
// "            1" cut from "            1250.00" would read as a record.
void expect_whole_lines(const std::string& written, const std::string& complete, const char* file) {
    expect_prefix(written, complete, file);
    EXPECT_TRUE(written.empty() || written.back() == '\n')
        << file << ": ends in a part of a line: \""
        << written.substr(written.rfind('\n') == std::string::npos ? 0 : written.rfind('\n') + 1)
        << "\"";
}

// The longest prefix of `lines` that ends at a line end and is at most
// `limit` bytes long.
std::string whole_lines_within(const std::string& lines, std::size_t limit) {
    const std::size_t last_end = lines.rfind('\n', limit == 0 ? std::string::npos : limit - 1);
    return limit == 0 || last_end == std::string::npos ? std::string()
                                                       : lines.substr(0, last_end + 1);
}

// The size of a file the tool is writing: 0 until it exists.
std::uintmax_t written_so_far(const fs::path& file) {
    std::error_code no_file_yet;
    const std::uintmax_t size = fs::file_size(file, no_file_yet);
    return no_file_yet ? 0 : size;
}

// ---------------------------------------------------------------------------
// A device that fills up

// Whether this process may mount file systems: CAP_SYS_ADMIN (bit 21) in
// its effective capabilities, as root has them outside a container that
// withholds them.
bool may_mount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> 21 & 1) != 0;
        }
    }
    return false;
}

// A 64 KiB tmpfs mounted in the test's directory.  The test is skipped where
// this process may not mount; where it may, a mount that fails fails the
// test, for a skip there would silently lose the check.
class FullDevice : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        small = dir / "small";
        fs::create_directory(small);
        if (mount("tervalen-test", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  "size=64k") != 0) {
            const int error = errno;
            ASSERT_FALSE(may_mount())
                << "cannot mount a small tmpfs, though this process may mount: "
                << std::strerror(error);
            GTEST_SKIP() << "this process may not mount a small tmpfs: " << std::strerror(error);
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            EXPECT_EQ(umount2(small.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
        TempDirTest::TearDown();
    }

    fs::path small;
    bool mounted = false;
};

// The device fills up part way through a line: that line's first bytes are
// taken back, so both files hold whole lines.
TEST_F(FullDevice, WriteFailureLeavesWholeLines) {
    const std::string source = make_records(6000);
    const model_output complete = model_split(source);
    ASSERT_GT(complete.positive.size() + complete.negative.size(), 4 * 65536u);
    write_file(dir / "in.txt", source);

    const run_result r = run_tool(dir, {"in.txt", "small/out"});
    EXPECT_EQ(r.out, console_text::write_failed);
    EXPECT_EQ(r.err, "tervalen: small/outPos.txt: No space left on device\r\n");
    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    const std::string positive = read_file(small / "outPos.txt");
    const std::string negative = read_file(small / "outNeg.txt");
    expect_whole_lines(positive, complete.positive, "outPos.txt");
    expect_whole_lines(negative, complete.negative, "outNeg.txt");
    EXPECT_GT(positive.size() + negative.size(), 0u);
    EXPECT_EQ(read_file(dir / "in.txt"), source);
}

// ---------------------------------------------------------------------------
// A file size limit

// A file size limit, with SIGXFSZ at its default action as a shell leaves
// it (`ulimit -f`): the write that passes the limit is refused and reported,
// the process is not ended by the signal.  The file that reaches the limit
// holds every whole line that fits below it, so nothing the system would take
// was held back and no part of a line stays.
TEST_F(OutputFault, FileSizeLimitLeavesWholeLinesUpToTheLimit) {
    const std::string source = make_records(60000);  // several chunks
    const model_output complete = model_split(source);
    write_file(dir / "in.txt", source);
    for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{65537}, rlim_t{2000003}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
#ifdef TERVALEN_THREAD_SANITIZED_TOOL
        // The thread sanitizer's runtime writes a temporary file of its own
        // before main runs, which a limit of 0 refuses with the signal.
        if (limit == 0) continue;
#endif
        ASSERT_GT(complete.positive.size(), limit);
        run_setup setup;
        setup.limits = {{RLIMIT_FSIZE, limit}};
        const run_result r = run_tool(dir, {"in.txt", "out"}, setup);
        EXPECT_EQ(r.out, console_text::write_failed);
        EXPECT_EQ(r.err, "tervalen: outPos.txt: File too large\r\n");
        EXPECT_EQ(r.status, 1) << "signal " << r.signal;
        const std::string positive = read_file(dir / "outPos.txt");
        const std::string negative = read_file(dir / "outNeg.txt");
        EXPECT_TRUE(positive == whole_lines_within(complete.positive, limit))
            << positive.size() << " bytes, not "
            << whole_lines_within(complete.positive, limit).size();
        expect_whole_lines(negative, complete.negative, "outNeg.txt");
    }
}

// ---------------------------------------------------------------------------
// No more threads, no more memory

// A process limit leaves the tool no thread besides its own, or one or two
// more (the first goes to the thread that waits for signals; without it,
// the signals act as they would by default): the records are split on the
// threads it has, with the very same output.
// The system does not hold root to the limit, so as root the tool runs as
// "nobody".
TEST_F(OutputFault, ThreadsThatCannotBeStartedAreNoFailure) {
#ifdef TERVALEN_EMULATED_TOOL
    GTEST_SKIP() << "the process limit would hold the emulator's own threads, not the tool's";
#endif
    const std::string source = make_records(60000);  // several chunks
    const model_output complete = model_split(source);
    write_file(dir / "in.txt", source);
    fs::permissions(dir, fs::perms::all);  // for "nobody"
    for (const rlim_t processes : {rlim_t{1}, rlim_t{2}, rlim_t{3}}) {
        SCOPED_TRACE("processes " + std::to_string(processes));
#ifdef TERVALEN_SANITIZED_TOOL
        // The leak checker needs a thread of its own when the tool ends,
        // besides the one that waits for signals.
        if (processes <= 2) continue;
#endif
        run_setup setup;
        setup.limits = {{RLIMIT_NPROC, processes}};
        setup.as_nobody = geteuid() == 0;
        const run_result r = run_tool(dir, {"in.txt", "out"}, setup);
        EXPECT_EQ(r.out, summary(complete));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0) << "signal " << r.signal;
        EXPECT_TRUE(read_file(dir / "outPos.txt") == complete.positive);
        EXPECT_TRUE(read_file(dir / "outNeg.txt") == complete.negative);
    }
}

// Ever smaller address spaces (`ulimit -v`), from one where the tool cannot
// even be loaded to one where it has all it wants.  Each run either splits
// the source as a complete run does, or says that memory is short and leaves
// the existing outputs as they were; between the two, threads that get no
// stack are done without.
TEST_F(OutputFault, MemoryThatCannotBeHadTouchesNoOutput) {
#ifdef TERVALEN_SANITIZED_TOOL
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit in a small address space";
#endif
#ifdef TERVALEN_EMULATED_TOOL
    GTEST_SKIP() << "the emulator reserves the guest's address space for itself";
#endif
    const std::string source = make_records(20000);  // more than one chunk
    const model_output complete = model_split(source);
    write_file(dir / "in.txt", source);
    const std::string old = "old contents\r\n";
    int completed = 0, refused = 0;
    for (rlim_t kib = 2048; kib <= 40960; kib += 2048) {
        SCOPED_TRACE("address space " + std::to_string(kib) + " KiB");
        write_file(dir / "outPos.txt", old);
        write_file(dir / "outNeg.txt", old);
        run_setup setup;
        setup.limits = {{RLIMIT_AS, kib * 1024}};
        const run_result r = run_tool(dir, {"in.txt", "out"}, setup);
        const std::string positive = read_file(dir / "outPos.txt");
        const std::string negative = read_file(dir / "outNeg.txt");
        if (r.status == 127 && r.out.empty()) continue;  // not loaded at all
        if (r.status == 0) {
            ++completed;
            EXPECT_EQ(r.out, summary(complete));
            EXPECT_TRUE(positive == complete.positive && negative == complete.negative);
        } else {
            ++refused;
            EXPECT_EQ(r.out, console_text::no_memory);
            EXPECT_EQ(r.err, "tervalen: Cannot allocate memory\r\n");
            EXPECT_EQ(r.status, 1) << "signal " << r.signal << "; " << r.err;
            EXPECT_EQ(positive, old);
            EXPECT_EQ(negative, old);
        }
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(refused, 0);
}

// The record loop reports the bytes of whole lines in each file, and the
// writer cuts a file whose write failed back to them.  The positive file
// cannot grow past `room` bytes (a sealed memory file refuses the rest, a page at a
// time), so a write stops part way through a buffer and a line.  Eight
// workers share a pool of 26 buffers and may be waiting for one when the
// write fails: they must all stop.
TEST(OutputFaultInTheLoop, CountsTheWholeLinesWrittenWhenAWriteFails) {
    const std::string source = make_records(3000);
    const model_output complete = model_split(source);
    constexpr std::size_t room = 100003;
    ASSERT_GT(complete.positive.size(), room);
    ASSERT_NE(complete.positive[room - 1], '\n');
    for (const split_options& options :
         {split_options{1, 1 << 20, 1 << 20, 1 << 18}, split_options{1, 4099, 3, 5000},
          split_options{3, 9000, 4096, 1 << 14}, split_options{8, 4099, 4096, 1 << 13},
          split_options{}}) {
        SCOPED_TRACE("threads " + std::to_string(options.threads) + ", output buffers of " +
                     std::to_string(options.output_bytes));
        memory_file in(source), negative;
        const int positive = memfd_create("tervalen-test", MFD_ALLOW_SEALING | MFD_CLOEXEC);
        ASSERT_GE(positive, 0);
        ASSERT_EQ(ftruncate(positive, room), 0);
        ASSERT_EQ(fcntl(positive, F_ADD_SEALS, F_SEAL_GROW), 0);
        const split_result result = split_source(in.fd(), positive, negative.fd(), options);

        const off_t left = lseek(positive, 0, SEEK_END);
        ASSERT_GE(left, 0);
        std::string written(static_cast<std::size_t>(left), '\0');
        ASSERT_EQ(pread(positive, written.data(), written.size(), 0), left);
        close(positive);
        EXPECT_EQ(result.status, split_status::write_failed);
        EXPECT_EQ(result.failed_output, positive_output);
        EXPECT_EQ(result.failure.code, EPERM);
        // Room ends inside a line: the part of a line written was cut off
        // again, and no whole line.
        EXPECT_LT(written.size(), room);
        expect_whole_lines(written, complete.positive, "positive");
        EXPECT_EQ(result.whole_line_bytes[positive_output], written.size());
        const std::string negative_written = negative.contents();
        EXPECT_TRUE(complete.negative.starts_with(negative_written));
        EXPECT_EQ(result.whole_line_bytes[negative_output], negative_written.size());
    }
}

// ---------------------------------------------------------------------------
// Readers that go away

// The positive file is a named pipe whose reader takes the first 100 bytes
// and leaves.  Writing on is refused; that is a write failure like any
// other, not a reason for the process to die without a word.
TEST_F(OutputFault, OutputPipeClosedByItsReader) {
    const std::string source = make_records(12000);
    const model_output complete = model_split(source);
    ASSERT_GT(complete.positive.size(), 100u + 4 * 65536u);  // more than any pipe buffers
    write_file(dir / "in.txt", source);
    const fs::path fifo = dir / "outPos.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::string taken;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buf[100];
        for (ssize_t got;
             taken.size() < sizeof buf && (got = read(fd, buf, sizeof buf - taken.size())) > 0;) {
            taken.append(buf, static_cast<std::size_t>(got));
        }
        close(fd);
    });
    const run_result r = run_tool(dir, {"in.txt", "out"});
    // Lets the reader go if the tool never opened the pipe.
    const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (unblock >= 0) close(unblock);
    reader.join();

    EXPECT_EQ(r.out, console_text::write_failed);
    EXPECT_EQ(r.err, "tervalen: outPos.txt: Broken pipe\r\n");
    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    EXPECT_EQ(taken, complete.positive.substr(0, 100));
    expect_whole_lines(read_file(dir / "outNeg.txt"), complete.negative, "outNeg.txt");
}

// Nobody reads standard output.  The console text is lost, the files are
// what matters: they are complete, and the exit status tells that the
// summary did not get through, and standard error why.
TEST_F(OutputFault, StandardOutputNobodyReads) {
    const std::string source = make_records(3000);
    const model_output complete = model_split(source);
    write_file(dir / "in.txt", source);
    int out[2], err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    close(out[0]);
    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds = {.out = out[1], .err = err[1]};
    const pid_t pid = child_process::start({TERVALEN_BINARY, "in.txt", "out"}, setup);
    close(out[1]);
    close(err[1]);
    const std::string said = child_process::read_all(err[0]);
    close(err[0]);
    const child_process::finished f = child_process::wait_for(pid);

    EXPECT_EQ(f.signal, 0) << "ended by signal " << f.signal;
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(said, "tervalen: standard output: Broken pipe\r\n");
    // Compared as a whole without printing megabytes on a failure.
    EXPECT_TRUE(read_file(dir / "outPos.txt") == complete.positive);
    EXPECT_TRUE(read_file(dir / "outNeg.txt") == complete.negative);
}

// ---------------------------------------------------------------------------
// Interruptions

using Interruption = TempDirTest;

// Ctrl+C, kill's SIGTERM and a hang-up in the middle of a run, each once
// the positive output has reached a tenth, two tenths ... of its complete
// size: the tool dies of the signal, as the shell expects (128 + n), and
// each output holds whole lines, a prefix of what a complete run writes;
// never a part of a line that would read as a record.
TEST_F(Interruption, InterruptedRunsLeaveWholeLines) {
#ifdef TERVALEN_SANITIZED_TOOL
    write_file(dir / "in.txt", make_records(200000));  // the tool runs many times slower
#else
    write_file(dir / "in.txt", make_records(300000));  // about 17 MB
#endif
    ASSERT_EQ(run_tool(dir, {"in.txt", "complete"}).status, 0);
    const std::string positive = read_file(dir / "completePos.txt");
    const std::string negative = read_file(dir / "completeNeg.txt");
    int cut_short = 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (std::size_t tenths = 1; tenths <= 8; ++tenths) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " at " + std::to_string(tenths) +
                         " tenths");
            fs::remove(dir / "outPos.txt");
            fs::remove(dir / "outNeg.txt");
            child_process::child_setup setup;
            setup.dir = dir.string();
            setup.fds.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
            const pid_t pid = child_process::start({TERVALEN_BINARY, "in.txt", "out"}, setup);
            close(setup.fds.out);
            ASSERT_GT(pid, 0);
            for (int waited = 0; waited < 60000 &&
                                 written_so_far(dir / "outPos.txt") < positive.size() * tenths / 10;
                 ++waited) {
                usleep(1000);
            }
            kill(pid, sig);
            const child_process::finished f = child_process::wait_for(pid);
            const std::string written = read_file(dir / "outPos.txt");
            if (f.status == 0) continue;  // done before the signal came
            EXPECT_EQ(f.signal, sig);
            expect_whole_lines(written, positive, "outPos.txt");
            expect_whole_lines(read_file(dir / "outNeg.txt"), negative, "outNeg.txt");
            if (written.size() < positive.size()) ++cut_short;
        }
    }
    EXPECT_GE(cut_short, 12) << "too few runs were interrupted part way to tell anything";
}

// The source is a named pipe that the test keeps open, so the run lasts
// until the signal.  Standard error is a terminal, where the progress line
// is drawn after about a second; the interruption erases it before the
// process ends.
TEST_F(Interruption, TheProgressLineIsErased) {
    const pseudo_terminal terminal;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    setup.fds.err = terminal.screen;
    const pid_t pid = child_process::start({TERVALEN_BINARY, "fifo", "out"}, setup);
    ASSERT_GT(pid, 0);
    close(setup.fds.out);
    const int feed = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(child_process::write_bytes(feed, make_records(1000)));

    std::string shown;
    while (shown.find("MiB/s") == std::string::npos && terminal.read_screen(shown, 10000)) {
    }
    ASSERT_NE(shown.find("MiB/s"), std::string::npos) << "no progress line was drawn";
    kill(pid, SIGINT);
    const child_process::finished f = child_process::wait_for(pid);
    while (terminal.read_screen(shown, 200)) {
    }
    close(feed);
    EXPECT_EQ(f.signal, SIGINT);
    EXPECT_TRUE(shown.ends_with("\r\x1b[J"))
        << "the screen ends with: " << shown.substr(shown.rfind('\r'));
    EXPECT_EQ(read_file(dir / "outPos.txt").size() % 58, 0u);
}

// Ctrl+Z in the middle of a run: the progress line is erased before the
// process stops, so the shell's prompt comes up on a clean line, and drawn
// again once the process is continued; the run then ends normally.
TEST_F(Interruption, TheProgressLineIsErasedWhileStopped) {
    const pseudo_terminal terminal;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds = {.out = open("/dev/null", O_WRONLY | O_CLOEXEC), .err = terminal.screen};
    setup.own_process_group = true;
    const pid_t pid = child_process::start({TERVALEN_BINARY, "fifo", "out"}, setup);
    ASSERT_GT(pid, 0);
    close(setup.fds.out);
    const int feed = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    const std::string records = make_records(1000);
    ASSERT_TRUE(child_process::write_bytes(feed, records));

    std::string shown;
    while (shown.find("MiB/s") == std::string::npos && terminal.read_screen(shown, 10000)) {
    }
    ASSERT_NE(shown.find("MiB/s"), std::string::npos) << "no progress line was drawn";
    kill(pid, SIGTSTP);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(wstatus)) << "the process was not stopped";
#ifndef TERVALEN_EMULATED_TOOL
    // An emulator may stop the process with SIGSTOP in the tool's place.
    EXPECT_EQ(WSTOPSIG(wstatus), SIGTSTP);
#endif
    while (terminal.read_screen(shown, 200)) {
    }
    EXPECT_TRUE(shown.ends_with("\r\x1b[J"))
        << "the screen ends with: " << shown.substr(shown.rfind('\r'));

    shown.clear();
    kill(pid, SIGCONT);
    while (shown.find("MiB/s") == std::string::npos && terminal.read_screen(shown, 10000)) {
    }
    EXPECT_NE(shown.find("MiB/s"), std::string::npos) << "the line was not drawn again";
    ASSERT_TRUE(child_process::write_bytes(feed, records));
    close(feed);
    const child_process::finished f = child_process::wait_for(pid);
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(read_file(dir / "outPos.txt") == model_split(records + records).positive);
}

// Records typed on the terminal that is also standard error: no progress
// line is drawn over what is being typed, however long the typing lasts.
TEST_F(Interruption, NoProgressLineWhenTheSourceIsTheTerminal) {
    const pseudo_terminal terminal;
    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds = {.in = terminal.screen,
                 .out = open("/dev/null", O_WRONLY | O_CLOEXEC),
                 .err = terminal.screen};
    const pid_t pid = child_process::start({TERVALEN_BINARY, "/dev/stdin", "out"}, setup);
    ASSERT_GT(pid, 0);
    close(setup.fds.out);
    // Typed a line at a time over two seconds, with line feeds only: the
    // terminal turns a typed CR into a line feed.
    std::string typed;
    for (char c : make_records(20)) {
        if (c != '\r') typed += c;
    }
    std::string shown;
    for (std::size_t at = 0; at < typed.size(); at = typed.find('\n', at) + 1) {
        const std::size_t end = typed.find('\n', at) + 1;
        ASSERT_TRUE(child_process::write_bytes(terminal.keyboard, typed.substr(at, end - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (terminal.read_screen(shown, 0)) {
        }
    }
    ASSERT_TRUE(child_process::write_bytes(terminal.keyboard, "\x04"));  // Ctrl+D: the end
    const child_process::finished f = child_process::wait_for(pid);
    while (terminal.read_screen(shown, 200)) {
    }
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(shown.find("MiB/s"), std::string::npos) << "a progress line was drawn";
    EXPECT_TRUE(read_file(dir / "outPos.txt") == model_split(typed).positive);
}

// Started with SIGHUP ignored, as under nohup, the tool keeps it ignored:
// a hang-up in the middle of the run changes nothing.  The source is a
// named pipe the test holds open, so the run is under way when the signal
// comes, and ends normally once the test closes it.
TEST_F(Interruption, ASignalIgnoredAtTheStartStaysIgnored) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = child_process::start(
        {"/bin/sh", "-c", "trap '' HUP; exec \"$1\" fifo out", "sh", TERVALEN_BINARY}, setup);
    ASSERT_GT(pid, 0);
    close(setup.fds.out);
    const int feed = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const std::string records = make_records(1000);
    ASSERT_TRUE(child_process::write_bytes(feed, records));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(child_process::write_bytes(feed, records));
    close(feed);
    const child_process::finished f = child_process::wait_for(pid);
    EXPECT_EQ(f.signal, 0);
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(read_file(dir / "outPos.txt") == model_split(records + records).positive);
}

// ---------------------------------------------------------------------------
// Sources that vanish or break off

// The source is a named pipe.  Its writer removes the pipe's name after the
// first part, writes a second part that ends inside a record, and is then
// killed.  A name removed while the source is open changes nothing, and a
// pipe cannot tell an ended writer from a finished one: the tool converts
// exactly the bytes that arrived, the cut record included, and reports a
// normal end.  Nothing is lost and nothing is made up.
TEST_F(SourceFault, SourcePipeRemovedAndWriterKilled) {
    const std::string first = make_records(4000);  // more than a pipe holds
    const std::string second = make_records(3).substr(0, 58 + 31);
    const model_output complete = model_split(first + second);
    const fs::path fifo = dir / "in.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) _exit(1);
        if (!child_process::write_bytes(fd, first)) _exit(1);
        unlink(fifo.c_str());
        if (!child_process::write_bytes(fd, second)) _exit(1);
        raise(SIGKILL);
    }
    ASSERT_GT(writer, 0);
    const run_result r = run_tool(dir, {"in.fifo", "out"});
    kill(writer, SIGKILL);  // in case the tool never opened the pipe
    int wstatus = 0;
    waitpid(writer, &wstatus, 0);

    EXPECT_TRUE(WIFSIGNALED(wstatus)) << "the writer did not get through both parts";
    EXPECT_FALSE(fs::exists(fifo));
    EXPECT_EQ(r.out, summary(complete));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / "outPos.txt") == complete.positive);
    EXPECT_TRUE(read_file(dir / "outNeg.txt") == complete.negative);
}

// A source that is an ordinary file and shrinks while it is read: the tool
// knew its size when it opened it, so ending short is a read failure, not
// the end.  The run is stopped once it has begun writing, the source is cut
// inside a line well ahead of what has been read, and the run goes on: it
// writes the whole lines in front of the cut, not the part of the line, and
// says that the source could not be read, and why.
TEST_F(SourceFault, SourceThatShrinksWhileReadIsAReadFailure) {
    const std::string source = make_records(400000);  // about 23 MB
    write_file(dir / "in.txt", source);
    const std::size_t cut = source.size() / 2 + 17;
    ASSERT_NE(source[cut - 1], '\n');
    const std::string before_cut = source.substr(0, source.rfind('\n', cut - 1) + 1);
    write_file(dir / "front.txt", before_cut);
    ASSERT_EQ(run_tool(dir, {"front.txt", "front"}).status, 0);

    int out[2], err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds = {.out = out[1], .err = err[1]};
    const pid_t pid = child_process::start({TERVALEN_BINARY, "in.txt", "out"}, setup);
    ASSERT_GT(pid, 0);
    close(out[1]);
    close(err[1]);
    for (int waited = 0; written_so_far(dir / "outPos.txt") == 0 && waited < 10000; ++waited)
        usleep(1000);
    kill(pid, SIGSTOP);
    const std::uintmax_t written_when_stopped = written_so_far(dir / "outPos.txt");
    ASSERT_EQ(truncate((dir / "in.txt").c_str(), static_cast<off_t>(cut)), 0);
    kill(pid, SIGCONT);
    const std::string said = child_process::read_all(out[0]);
    const std::string why = child_process::read_all(err[0]);
    close(out[0]);
    close(err[0]);
    const child_process::finished f = child_process::wait_for(pid);

    const std::string front_positive = read_file(dir / "frontPos.txt");
    ASSERT_GT(written_when_stopped, 0u) << "the run never began writing";
    ASSERT_LT(written_when_stopped, front_positive.size())
        << "the run had passed the cut before it was stopped";
    EXPECT_EQ(said, console_text::read_failed);
    EXPECT_EQ(why, "tervalen: in.txt: File shrank while it was read\r\n");
    EXPECT_EQ(f.status, 1) << "signal " << f.signal;
    EXPECT_TRUE(read_file(dir / "outPos.txt") == front_positive);
    EXPECT_TRUE(read_file(dir / "outNeg.txt") == read_file(dir / "frontNeg.txt"));
}

// A read error part way through the source, in the record loop itself: the
// source is a socket whose peer delivers some bytes and then resets the
// connection (it closes with data of its own unread), so reading yields those
// bytes and then ECONNRESET.  The loop reports the read failure; what it
// wrote before is a prefix of the complete output, whatever the chunk, read
// and buffer sizes and the number of workers.
TEST(SourceReadError, ConnectionResetPartWay) {
    std::string source = make_records(5000);
    for (int i = 0; i < 3; ++i) source += std::string(3000, '7') + "\n";
    source += make_records(500);
    const model_output complete = model_split(source);

    struct setting {
        unsigned threads;
        std::size_t chunk_bytes, read_bytes, output_bytes;
    };
    for (const setting& s : {setting{1, 1 << 20, 1 << 20, 1 << 18}, setting{1, 2048, 7, 1},
                             setting{2, 4096, 1000, 4000}, setting{3, 65536, 65536, 1 << 18}}) {
        SCOPED_TRACE("threads " + std::to_string(s.threads) + ", chunk " +
                     std::to_string(s.chunk_bytes) + ", reads of " + std::to_string(s.read_bytes));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(write(pair[0], "z", 1), 1);  // left unread by the peer, pair[1]
        std::thread peer([&] {
            (void)child_process::write_bytes(pair[1], source);
            close(pair[1]);
        });
        memory_file positive, negative;
        split_options options;
        options.threads = s.threads;
        options.chunk_bytes = s.chunk_bytes;
        options.read_bytes = s.read_bytes;
        options.output_bytes = s.output_bytes;
        const split_result result = split_source(pair[0], positive.fd(), negative.fd(), options);
        peer.join();
        close(pair[0]);

        EXPECT_EQ(result.status, split_status::read_failed);
        expect_whole_lines(positive.contents(), complete.positive, "positive");
        expect_whole_lines(negative.contents(), complete.negative, "negative");
    }
}

// The bytes before the error are all there is of the source: its whole
// lines are written, a line the error cut short is not.
TEST(SourceReadError, WholeLinesBeforeTheErrorAreWritten) {
    const std::string lines = make_records(100);
    const model_output complete = model_split(lines);
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(write(pair[0], "z", 1), 1);  // left unread: closing resets
        const std::string sent = lines + "000101     12.5";
        ASSERT_EQ(write(pair[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        close(pair[1]);

        memory_file positive, negative;
        split_options options;
        options.threads = threads;
        const split_result result = split_source(pair[0], positive.fd(), negative.fd(), options);
        close(pair[0]);
        EXPECT_EQ(result.status, split_status::read_failed);
        EXPECT_EQ(positive.contents(), complete.positive);
        EXPECT_EQ(negative.contents(), complete.negative);
    }
}

}  // namespace
