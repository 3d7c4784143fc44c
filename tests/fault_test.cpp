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
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "literal_model.h"
#include "memory_file.h"
#include "pseudo_terminal.h"
#include "run/splitter.h"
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

// Lines in the text of an output.
std::size_t line_count(const std::string& lines) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

// The index of the record whose line is line `line` (from 0) of `output`;
// records.size() when the output has no such line.
std::size_t record_of_line(const std::vector<model_record>& records, int output, std::size_t line) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].negative == (output == negative_output) && line-- == 0) return i;
    }
    return records.size();
}

// Both outputs hold the lines of the first `count` records, and no other.
void expect_stretch(const std::string& positive, const std::string& negative,
                    const std::vector<model_record>& records, std::size_t count) {
    const model_output want = model_outputs(records, count);
    EXPECT_TRUE(positive == want.positive)
        << "positive: " << positive.size() << " bytes, not the " << want.positive.size()
        << " of the first " << count << " records";
    EXPECT_TRUE(negative == want.negative)
        << "negative: " << negative.size() << " bytes, not the " << want.negative.size()
        << " of the first " << count << " records";
}

// How many records from the first on both outputs hold the lines of, when
// they cover the same stretch of the source; nothing otherwise.
std::optional<std::size_t> common_stretch(const std::vector<model_record>& records,
                                          const std::string& positive,
                                          const std::string& negative) {
    std::size_t lines[2] = {line_count(positive), line_count(negative)};
    std::size_t count = 0;
    for (; count < records.size() && lines[records[count].negative] != 0; ++count) {
        --lines[records[count].negative];
    }
    if (lines[0] != 0 || lines[1] != 0) return std::nullopt;
    const model_output want = model_outputs(records, count);
    if (positive != want.positive || negative != want.negative) return std::nullopt;
    return count;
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
// taken back, so both files hold whole lines, and of the same records.
TEST_F(FullDevice, WriteFailureLeavesWholeLines) {
    const std::string source = make_records(6000);
    const std::vector<model_record> records = model_records(source);
    const model_output complete = model_outputs(records, records.size());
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
    EXPECT_TRUE(common_stretch(records, positive, negative))
        << "the outputs hold the lines of different records: " << positive.size() << " and "
        << negative.size() << " bytes";
    EXPECT_GT(positive.size() + negative.size(), 0u);
    EXPECT_EQ(read_file(dir / "in.txt"), source);
}

// ---------------------------------------------------------------------------
// A file size limit

// A file size limit, with SIGXFSZ at its default action as a shell leaves
// it (`ulimit -f`): the write that passes the limit is refused and reported,
// the process is not ended by the signal.  The file that reaches the limit
// holds every whole line that fits below it, so nothing the system would take
// was held back and no part of a line stays; the other holds its lines of
// every record before the first line that did not fit, and no other.
TEST_F(OutputFault, FileSizeLimitLeavesWholeLinesUpToTheLimit) {
    const std::string source = make_records(60000);  // several chunks
    const std::vector<model_record> records = model_records(source);
    const model_output complete = model_outputs(records, records.size());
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
        expect_stretch(positive, negative, records,
                       record_of_line(records, positive_output, line_count(positive)));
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
// writer cuts a file whose write failed back to them.  One output cannot
// grow past `room` bytes (a sealed memory file refuses the rest, a page at
// a time), so a write stops part way through a buffer and a line.  The
// other output gets its lines of every record before the failing line, and
// no other: both cover the same records, whichever output fails, wherever
// in a chunk and its buffers, with one worker or many.  Eight workers share
// a pool of 26 buffers and may be waiting for one when the write fails:
// they must all stop.
TEST(OutputFaultInTheLoop, WhenAWriteFailsBothOutputsCoverTheSameRecords) {
    const std::string source = make_records(3000);
    const std::vector<model_record> records = model_records(source);
    const model_output complete = model_outputs(records, records.size());
    struct fault {
        int output;        // the output that cannot grow
        std::size_t room;  // past this many bytes
    };
    for (const fault& f : {fault{positive_output, 100003}, fault{positive_output, 4099},
                           fault{negative_output, 40009}, fault{negative_output, 1031}}) {
        const std::string& lines =
            f.output == positive_output ? complete.positive : complete.negative;
        ASSERT_GT(lines.size(), f.room);
        ASSERT_NE(lines[f.room - 1], '\n');
        for (const split_options& options :
             {split_options{1, 1 << 20, 1 << 20, 1 << 18}, split_options{1, 4099, 3, 5000},
              split_options{3, 9000, 4096, 1 << 14}, split_options{8, 4099, 4096, 1 << 13},
              split_options{2, 65536, 65536, 1 << 12}, split_options{}}) {
            SCOPED_TRACE("output " + std::to_string(f.output) + " fails past " +
                         std::to_string(f.room) + " bytes; threads " +
                         std::to_string(options.threads) + ", output buffers of " +
                         std::to_string(options.output_bytes));
            memory_file in(source), other;
            const int sealed = memfd_create("tervalen-test", MFD_ALLOW_SEALING | MFD_CLOEXEC);
            ASSERT_GE(sealed, 0);
            ASSERT_EQ(ftruncate(sealed, static_cast<off_t>(f.room)), 0);
            ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_GROW), 0);
            const bool positive_fails = f.output == positive_output;
            const split_result result = split_source(in.fd(), positive_fails ? sealed : other.fd(),
                                                     positive_fails ? other.fd() : sealed, options);

            // What the run wrote is before its position: a write refused
            // whole, at a page, leaves the file's zeros after it.
            const off_t position = lseek(sealed, 0, SEEK_CUR);
            const off_t left = std::min(position, lseek(sealed, 0, SEEK_END));
            ASSERT_GE(left, 0);
            std::string written(static_cast<std::size_t>(left), '\0');
            ASSERT_EQ(pread(sealed, written.data(), written.size(), 0), left);
            close(sealed);
            EXPECT_EQ(result.status, split_status::write_failed);
            EXPECT_EQ(result.failed_output, f.output);
            EXPECT_EQ(result.failure.code, EPERM);
            // Room ends inside a line: the part of a line written was cut off
            // again, and no whole line.
            EXPECT_LT(written.size(), f.room);
            expect_whole_lines(written, lines, "the output that failed");
            const std::string other_written = other.contents();
            EXPECT_EQ(result.whole_line_bytes[f.output], written.size());
            EXPECT_EQ(result.whole_line_bytes[1 - f.output], other_written.size());
            const std::size_t failing_record =
                record_of_line(records, f.output, line_count(written));
            if (positive_fails) {
                expect_stretch(written, other_written, records, failing_record);
            } else {
                expect_stretch(other_written, written, records, failing_record);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Readers that go away

// One output is a named pipe whose reader takes the first 100 bytes and
// leaves.  Writing on is refused; that is a write failure like any other,
// not a reason for the process to die without a word.  The other output,
// a file, still gets its lines of the records before the pipe's failing
// line: at least of those whose lines the pipe took before its reader left,
// as much as its buffer held.
TEST_F(OutputFault, OutputPipeClosedByItsReader) {
    const std::string source = make_records(24000);
    const std::vector<model_record> records = model_records(source);
    const model_output complete = model_outputs(records, records.size());
    for (const int piped : {positive_output, negative_output}) {
        const char* const name = piped == positive_output ? "outPos.txt" : "outNeg.txt";
        const char* const other_name = piped == positive_output ? "outNeg.txt" : "outPos.txt";
        SCOPED_TRACE(name);
        const std::string& lines = piped == positive_output ? complete.positive : complete.negative;
        const std::string& other_lines =
            piped == positive_output ? complete.negative : complete.positive;
        ASSERT_GT(lines.size(), 100u + 4 * 65536u);  // more than any pipe buffers
        write_file(dir / "in.txt", source);
        fs::remove(dir / "outPos.txt");
        fs::remove(dir / "outNeg.txt");
        const fs::path fifo = dir / name;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

        std::string taken;
        int capacity = 0;
        std::thread reader([&] {
            const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            capacity = fcntl(fd, F_GETPIPE_SZ);
            char buf[100];
            for (ssize_t got; taken.size() < sizeof buf &&
                              (got = read(fd, buf, sizeof buf - taken.size())) > 0;) {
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
        EXPECT_EQ(r.err, std::string("tervalen: ") + name + ": Broken pipe\r\n");
        EXPECT_EQ(r.status, 1) << "signal " << r.signal;
        EXPECT_EQ(taken, lines.substr(0, 100));
        const std::string other = read_file(dir / other_name);
        expect_whole_lines(other, other_lines, other_name);
        ASSERT_GT(capacity, 0);
        const std::size_t taken_lines =
            line_count(whole_lines_within(lines, static_cast<std::size_t>(capacity)));
        const model_output before_taken =
            model_outputs(records, record_of_line(records, piped, taken_lines));
        EXPECT_GE(
            other.size(),
            (piped == positive_output ? before_taken.negative : before_taken.positive).size());
    }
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
// Sources that pause

// How the tool ended, waited for at most `limit` and killed when it had not
// ended by then.
struct timed_end {
    child_process::finished finished;
    double seconds = 0;    // from the start of the wait
    bool on_time = false;  // it ended by itself within the limit
};

timed_end wait_at_most(pid_t pid, std::chrono::seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (;;) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            timed_end end{{}, seconds(), true};
            if (WIFEXITED(wstatus)) end.finished.status = WEXITSTATUS(wstatus);
            if (WIFSIGNALED(wstatus)) end.finished.signal = WTERMSIG(wstatus);
            return end;
        }
        if (seconds() >= static_cast<double>(limit.count())) {
            kill(pid, SIGKILL);
            return {child_process::wait_for(pid), seconds(), false};
        }
        usleep(1000);
    }
}

// A source the test feeds while the tool runs, which stays open between
// what it gives: a pipe on standard input, a named pipe, or the terminal
// on which the records are typed.
enum class fed_kind { pipe, named_pipe, terminal };

const char* name_of(fed_kind kind) {
    return kind == fed_kind::pipe         ? "pipe"
           : kind == fed_kind::named_pipe ? "named pipe"
                                          : "terminal";
}

class fed_source {
  public:
    // Starts the tool in `dir` on a source of that kind, with outputs
    // `out`Pos.txt and `out`Neg.txt.
    // With `no_threads`, under a process limit that leaves the tool no
    // thread besides its own (`ulimit -u 1`, as "nobody" when the test runs
    // as root, whom the system does not hold to it).
    fed_source(const fs::path& dir, fed_kind kind, bool no_threads = false) : kind_(kind) {
        child_process::child_setup setup;
        setup.dir = dir.string();
        if (no_threads) {
            fs::permissions(dir, fs::perms::all);
            setup.limits = {{RLIMIT_NPROC, 1}};
            setup.as_nobody = geteuid() == 0;
        }
        setup.fds.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::string source = "/dev/stdin";
        int ends[2] = {-1, -1};
        if (kind == fed_kind::pipe) {
            EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
            setup.fds.in = ends[0];
        } else if (kind == fed_kind::named_pipe) {
            EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
            source = "fifo";
        } else {
            terminal_ = std::make_unique<pseudo_terminal>();
            setup.fds.in = terminal_->screen;
        }
        pid_ = child_process::start({TERVALEN_BINARY, source, "out"}, setup);
        EXPECT_GT(pid_, 0);
        close(setup.fds.out);
        if (kind == fed_kind::pipe) {
            close(ends[0]);
            feed_ = ends[1];
        } else if (kind == fed_kind::named_pipe) {
            feed_ = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);  // as the tool opens it
        } else {
            feed_ = terminal_->keyboard;
        }
        EXPECT_GE(feed_, 0);
    }
    ~fed_source() {
        if (kind_ != fed_kind::terminal && feed_ >= 0) close(feed_);
    }
    fed_source(const fed_source&) = delete;
    fed_source& operator=(const fed_source&) = delete;

    pid_t pid() const { return pid_; }

    // The text as the source gives it: a terminal turns a typed carriage
    // return into a line feed, so lines are typed with line feeds alone.
    std::string as_given(const std::string& text) const {
        if (kind_ != fed_kind::terminal) return text;
        std::string typed;
        for (char c : text) {
            if (c != '\r') typed += c;
        }
        return typed;
    }

    // Gives the text; on the terminal typed a line at a time, each once the
    // tool has read the one before (the terminal holds only so much typed
    // text).  A typed line is the tool's to read once the terminal has
    // shown it, line end and all.
    bool give(const std::string& text) {
        if (kind_ != fed_kind::terminal) return child_process::write_bytes(feed_, text);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
            if (!child_process::write_bytes(feed_, text.substr(at, end - at))) return false;
            if (text[end - 1] == '\n') {
                std::string shown;
                while (shown.find('\n') == std::string::npos &&
                       terminal_->read_screen(shown, 10000)) {
                }
                for (int waited = 0; !taken() && waited < 10000; ++waited) usleep(1000);
            }
            at = end;
        }
        return true;
    }

    // Whether the tool has read everything given: a terminal's count is of
    // the lines typed whole, which is all the tool can read.
    bool taken() const {
        int waiting = -1;
        const int fd = kind_ == fed_kind::terminal ? terminal_->screen : feed_;
        return ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
    }

    // The end of the source: the pipe closed, or Ctrl+D at the start of a
    // line on the terminal.
    void end() {
        if (kind_ == fed_kind::terminal) {
            EXPECT_TRUE(give("\x04"));
            return;
        }
        close(feed_);
        feed_ = -1;
    }

  private:
    fed_kind kind_;
    std::unique_ptr<pseudo_terminal> terminal_;
    int feed_ = -1;
    pid_t pid_ = -1;
};

// Starts `tervalen in.txt out` in `dir`, with standard output the null
// device; the tool's process id.
pid_t start_splitting(const fs::path& dir) {
    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = child_process::start({TERVALEN_BINARY, "in.txt", "out"}, setup);
    close(setup.fds.out);
    return pid;
}

// Waits until both outputs of the run in `dir` hold as many bytes as
// `want`, for at most `limit`; the seconds it took, or nothing.
std::optional<double> outputs_reach(const fs::path& dir, const model_output& want,
                                    std::chrono::seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (written_so_far(dir / "outPos.txt") < want.positive.size() ||
           written_so_far(dir / "outNeg.txt") < want.negative.size()) {
        if (seconds() >= static_cast<double>(limit.count())) return std::nullopt;
        usleep(1000);
    }
    return seconds();
}

using SourceThatPauses = TempDirTest;

// A source that gives some records and then stays open and silent, as
// `tail -f log | tervalen /dev/stdin out` does: the records it gave are
// written soon, in about a twentieth of a second (a second is allowed
// here, on a machine that may be busy; ten seconds under the sanitizers,
// which slow every thread down), and the part of a record after them is
// not.  Once the rest comes and the source ends, the run ends as usual.
TEST_F(SourceThatPauses, RecordsGivenAreWrittenWhileItIsSilent) {
#ifdef TERVALEN_SANITIZED_TOOL
    const std::chrono::seconds bound(10);
    std::printf("bound: %lld s, for a sanitized tool\n", static_cast<long long>(bound.count()));
#else
    const std::chrono::seconds bound(1);
    std::printf("bound: %lld s\n", static_cast<long long>(bound.count()));
#endif
    for (const fed_kind kind : {fed_kind::pipe, fed_kind::named_pipe, fed_kind::terminal}) {
        SCOPED_TRACE(name_of(kind));
        for (const char* file : {"fifo", "outPos.txt", "outNeg.txt"}) fs::remove(dir / file);
        fed_source source(dir, kind);
        const std::string given = source.as_given(make_records(40));
        const std::string rest = source.as_given(make_records(41).substr(given.size()));
        const std::string cut_off = rest.substr(0, 20);  // no record yet
        const std::vector<model_record> records = model_records(given);
        ASSERT_TRUE(source.give(given + cut_off));

        const std::optional<double> written =
            outputs_reach(dir, model_outputs(records, records.size()), bound);
        EXPECT_TRUE(written) << "the records given were not written within " << bound.count()
                             << " s while the source was silent";
        if (written)
            std::printf("%s: the records given were written in %.3f s\n", name_of(kind), *written);
        expect_stretch(read_file(dir / "outPos.txt"), read_file(dir / "outNeg.txt"), records,
                       records.size());

        ASSERT_TRUE(source.give(rest.substr(cut_off.size())));
        source.end();
        const timed_end end = wait_at_most(source.pid(), std::chrono::seconds(10));
        EXPECT_EQ(end.finished.status, 0) << "signal " << end.finished.signal;
        const model_output complete = model_split(given + rest);
        EXPECT_TRUE(read_file(dir / "outPos.txt") == complete.positive);
        EXPECT_TRUE(read_file(dir / "outNeg.txt") == complete.negative);
    }
}

// A record may end by reaching 2047 characters rather than at a line feed.
// A pipe that pauses after such records (in the read of the records before
// them, or in one of their own once those are written) has every one of
// them written while it is silent, and at a signal that comes as soon as
// they are read; only a piece that could still change waits: a part of a
// record, or a full piece whose last character is a carriage return that a
// line feed would pair with.  Lengths around one and two full pieces.
TEST_F(SourceThatPauses, RecordsThatEndAtTheirLengthAreWrittenAtAPauseAndAtASignal) {
    struct long_case {
        std::size_t length;  // characters after the last line feed
        bool ends_in_cr;
    };
    const std::string records = make_records(30);
    for (const long_case c :
         {long_case{2046, false}, long_case{2047, false}, long_case{2048, false},
          long_case{4093, false}, long_case{4094, false}, long_case{4095, false},
          long_case{2047, true}, long_case{4094, true}}) {
        std::string tail(c.length, '5');
        if (c.ends_in_cr) tail.back() = '\r';
        // Whole pieces of the tail: each full one, but one whose carriage
        // return may yet be a line end.
        std::size_t known = c.length / 2047;
        if (c.ends_in_cr && c.length % 2047 == 0) --known;
        const std::vector<model_record> written =
            model_records(records + tail.substr(0, known * 2047));
        for (const bool apart : {false, true}) {
            for (const bool signalled : {false, true}) {
                SCOPED_TRACE(std::to_string(c.length) + (c.ends_in_cr ? " ending in CR" : "") +
                             (apart ? ", in a read of its own" : ", in the read of the records") +
                             (signalled ? ", then SIGTERM" : ", then a pause"));
                for (const char* file : {"outPos.txt", "outNeg.txt"}) fs::remove(dir / file);
                fed_source source(dir, fed_kind::pipe);
                if (apart) {
                    // Written first, so the long record starts a chunk.
                    ASSERT_TRUE(source.give(records));
                    ASSERT_TRUE(outputs_reach(dir, model_split(records), std::chrono::seconds(10)));
                }
                ASSERT_TRUE(source.give(apart ? tail : records + tail));
                for (int waited = 0; !source.taken() && waited < 10000; ++waited) usleep(1000);
                ASSERT_TRUE(source.taken());
                if (signalled) {
                    kill(source.pid(), SIGTERM);
                    const timed_end end = wait_at_most(source.pid(), std::chrono::seconds(10));
                    EXPECT_EQ(end.finished.signal, SIGTERM) << "status " << end.finished.status;
                } else {
                    EXPECT_TRUE(outputs_reach(dir, model_outputs(written, written.size()),
                                              std::chrono::seconds(10)))
                        << "the records read were not written while the source was silent";
                }
                expect_stretch(read_file(dir / "outPos.txt"), read_file(dir / "outNeg.txt"),
                               written, written.size());
                if (signalled) continue;
                ASSERT_TRUE(source.give("\n"));
                source.end();
                const timed_end end = wait_at_most(source.pid(), std::chrono::seconds(10));
                EXPECT_EQ(end.finished.status, 0) << "signal " << end.finished.signal;
                const model_output complete = model_split(records + tail + "\n");
                EXPECT_TRUE(read_file(dir / "outPos.txt") == complete.positive);
                EXPECT_TRUE(read_file(dir / "outNeg.txt") == complete.negative);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Interruptions

using Interruption = TempDirTest;

// The signals that end a process at their default action and that the
// tool takes as a request to stop, each ending the run as Ctrl+C does:
// the three a user sends most, then the rest of them (SIGQUIT, SIGPIPE,
// SIGXFSZ and the signals of the program's own faults are not requests).
std::vector<int> stop_signals() {
    std::vector<int> signals{SIGINT,  SIGTERM, SIGHUP,  SIGALRM, SIGUSR1,   SIGUSR2,  SIGVTALRM,
                             SIGPROF, SIGIO,   SIGXCPU, SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1};
#ifndef TERVALEN_EMULATED_TOOL
    signals.push_back(SIGRTMAX);  // an emulator may keep the last ones for itself
#endif
    return signals;
}
constexpr std::size_t common_stop_signals = 3;

std::string signal_name(int sig) {
    const char* const name = sigabbrev_np(sig);
    return name != nullptr ? std::string("SIG") + name
                           : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
}

// Ctrl+C, kill's SIGTERM, a hang-up and every other request to stop in the
// middle of a run, each once the positive output has reached a tenth, two
// tenths ... of its complete size: the tool dies of the signal, as the
// shell expects (128 + n), and
// each output holds whole lines, a prefix of what a complete run writes;
// never a part of a line that would read as a record.  The reading stops
// at the signal and every record read is written, so both outputs hold the
// lines of the same records.
TEST_F(Interruption, InterruptedRunsLeaveWholeLines) {
#ifdef TERVALEN_SANITIZED_TOOL
    const std::string source = make_records(200000);  // the tool runs many times slower
#else
    const std::string source = make_records(300000);  // about 17 MB
#endif
    const std::vector<model_record> records = model_records(source);
    write_file(dir / "in.txt", source);
    ASSERT_EQ(run_tool(dir, {"in.txt", "complete"}).status, 0);
    const std::string positive = read_file(dir / "completePos.txt");
    const std::string negative = read_file(dir / "completeNeg.txt");
    int cut_short = 0;
    const std::vector<int> signals = stop_signals();
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const int sig = signals[i];
        // Every tenth for the signals users send most, three for the rest.
        for (std::size_t tenths = i < common_stop_signals ? 1 : 2; tenths <= 8;
             tenths += i < common_stop_signals ? 1 : 3) {
            SCOPED_TRACE(signal_name(sig) + " at " + std::to_string(tenths) + " tenths");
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
            const std::string negative_written = read_file(dir / "outNeg.txt");
            expect_whole_lines(written, positive, "outPos.txt");
            expect_whole_lines(negative_written, negative, "outNeg.txt");
            EXPECT_TRUE(common_stretch(records, written, negative_written))
                << "the outputs hold the lines of different records: " << written.size() << " and "
                << negative_written.size() << " bytes";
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

// Gives `records` and part of one more to the tool, signals it once it has
// taken them, and expects it to end by that signal with every whole record
// written and nothing of the part.
void expect_records_read_written_on_signal(const fs::path& dir, fed_source& source,
                                           const std::string& records, int sig) {
    const std::vector<model_record> model = model_records(records);
    ASSERT_TRUE(source.give(records + "000099     12.5"));
    for (int waited = 0; !source.taken() && waited < 10000; ++waited) usleep(1000);
    ASSERT_TRUE(source.taken());
    kill(source.pid(), sig);
    const timed_end end = wait_at_most(source.pid(), std::chrono::seconds(10));
    EXPECT_EQ(end.finished.signal, sig) << "status " << end.finished.status;
    expect_stretch(read_file(dir / "outPos.txt"), read_file(dir / "outNeg.txt"), model,
                   model.size());
}

// The signal comes as soon as the tool has read the records a source gave,
// which then stays silent: the tool writes every whole record it has read
// before it ends by the signal, and not the part of a record after them.
// On the terminal this is the Ctrl+C of a user who has typed a record.
TEST_F(Interruption, RecordsReadAreWrittenBeforeTheSignalEndsTheRun) {
    for (const fed_kind kind : {fed_kind::pipe, fed_kind::terminal}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(name_of(kind)) + ", signal " + std::to_string(sig));
            for (const char* file : {"outPos.txt", "outNeg.txt"}) fs::remove(dir / file);
            fed_source source(dir, kind);
            // Enough for more than one read of a pipe; a person types fewer.
            const int count = kind == fed_kind::terminal ? 20 : 1724;
            expect_records_read_written_on_signal(dir, source, source.as_given(make_records(count)),
                                                  sig);
        }
    }
}

// The positive output is a named pipe whose reader takes nothing until the
// signal has come, so the run holds records it has read and could not
// write yet.  Once the reader takes them, the run writes them all, in the
// time it has after the signal, and ends by the signal: both outputs hold
// the lines of the same records, more than the pipe took before the signal
// and fewer than the source has, as the reading stopped at the signal.
TEST_F(Interruption, RecordsHeldUpByAnOutputAreWrittenOnceItTakesThem) {
    const std::string source = make_records(400000);  // about 23 MB
    const std::vector<model_record> records = model_records(source);
    write_file(dir / "in.txt", source);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        for (const char* file : {"outPos.txt", "outNeg.txt"}) fs::remove(dir / file);
        ASSERT_EQ(mkfifo((dir / "outPos.txt").c_str(), 0600), 0);
        const pid_t pid = start_splitting(dir);
        ASSERT_GT(pid, 0);
        const int reader = open((dir / "outPos.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        int held = 0;
        for (int waited = 0; waited < 10000 && held < capacity; ++waited) {
            usleep(1000);
            ASSERT_EQ(ioctl(reader, FIONREAD, &held), 0);
        }
        ASSERT_EQ(held, capacity) << "the run never filled the pipe";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // and its own buffers

        kill(pid, sig);
        const std::string positive = child_process::read_all(reader);
        close(reader);
        const timed_end end = wait_at_most(pid, std::chrono::seconds(10));
        EXPECT_EQ(end.finished.signal, sig) << "status " << end.finished.status;
        const std::string negative = read_file(dir / "outNeg.txt");
        const std::optional<std::size_t> stretch = common_stretch(records, positive, negative);
        ASSERT_TRUE(stretch) << "the outputs hold the lines of different records: "
                             << positive.size() << " and " << negative.size() << " bytes";
        EXPECT_GT(*stretch, record_of_line(records, positive_output,
                                           static_cast<std::size_t>(capacity) / 58));
        EXPECT_LT(*stretch, records.size());
    }
}

// Whatever an output does, one signal ends the run within a second: here
// the positive output is a named pipe whose reader never reads, or a
// terminal nobody reads, and the run is blocked writing to it (ten seconds
// are allowed).  What the pipe got is what a complete run writes, up to a
// line the signal may have cut short there; the negative output, a file,
// holds whole lines.
TEST_F(Interruption, OneSignalEndsTheRunWhileAnOutputTakesNothing) {
    const std::string source = make_records(100000);
    const model_output complete = model_split(source);
    write_file(dir / "in.txt", source);
    for (const bool terminal_output : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(terminal_output ? "terminal" : "named pipe") + ", signal " +
                         std::to_string(sig));
            for (const char* file : {"outPos.txt", "outNeg.txt"}) fs::remove(dir / file);
            const pseudo_terminal terminal;
            int reader = -1;
            if (terminal_output) {
                fs::create_symlink(ptsname(terminal.keyboard), dir / "outPos.txt");
            } else {
                ASSERT_EQ(mkfifo((dir / "outPos.txt").c_str(), 0600), 0);
                reader = open((dir / "outPos.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
            }
            const pid_t pid = start_splitting(dir);
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // blocked by then

            kill(pid, sig);
            const timed_end end = wait_at_most(pid, std::chrono::seconds(10));
            EXPECT_TRUE(end.on_time) << "still running " << end.seconds << " s after the signal";
            EXPECT_EQ(end.finished.signal, sig) << "status " << end.finished.status;
            std::printf("%s: ended %.3f s after the signal\n",
                        terminal_output ? "terminal" : "named pipe", end.seconds);
            if (reader >= 0) {
                expect_prefix(child_process::read_all(reader), complete.positive, "outPos.txt");
                close(reader);
            }
            expect_whole_lines(read_file(dir / "outNeg.txt"), complete.negative, "outNeg.txt");
        }
    }
}

// A second request to stop ends the run at once, where the first gives
// the outputs the time to take the records read: the positive output is a
// named pipe whose reader never reads, so only a second signal of the same
// kind, a tenth of a second after the first, can end the run before that
// time is up, half a second later.  The bound must stay below that half
// second to tell the two apart: a quarter of a second, and 0.45 s under the
// sanitizers, whose threads are slower to take a signal and to end.
TEST_F(Interruption, ASecondSignalEndsTheRunAtOnce) {
#ifdef TERVALEN_SANITIZED_TOOL
    const double bound = 0.45;
    std::printf("bound: %.2f s, for a sanitized tool\n", bound);
#else
    const double bound = 0.25;
    std::printf("bound: %.2f s\n", bound);
#endif
    write_file(dir / "in.txt", make_records(100000));
    for (const int sig : stop_signals()) {
        SCOPED_TRACE(signal_name(sig));
        for (const char* file : {"outPos.txt", "outNeg.txt"}) fs::remove(dir / file);
        ASSERT_EQ(mkfifo((dir / "outPos.txt").c_str(), 0600), 0);
        const int reader = open((dir / "outPos.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const pid_t pid = start_splitting(dir);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // blocked by then
        kill(pid, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int wstatus = 0;
        const bool ended_at_once = waitpid(pid, &wstatus, WNOHANG) == pid;
        EXPECT_FALSE(ended_at_once) << "the first signal ended the run at once";
        if (ended_at_once) {
            close(reader);
            continue;
        }
        kill(pid, sig);
        const timed_end end = wait_at_most(pid, std::chrono::seconds(10));
        close(reader);
        EXPECT_EQ(end.finished.signal, sig) << "status " << end.finished.status;
        EXPECT_LT(end.seconds, bound) << "the run went on after the second signal";
        std::printf("%s: ended %.3f s after the second signal\n", signal_name(sig).c_str(),
                    end.seconds);
    }
}

// With no thread to be had for taking the signals (a process limit), a
// request to stop still ends the run as it does with one: the signal only
// flags the request, and the thread that reads writes every whole record
// it has read, then ends the run by the signal.  One source pauses after
// some records and a part of one; and where the positive output is a
// named pipe nobody reads, the run still ends soon after one signal, and
// at once at a second.
TEST_F(Interruption, WithoutAThreadASignalStillWritesTheRecordsRead) {
#ifdef TERVALEN_EMULATED_TOOL
    GTEST_SKIP() << "the process limit would hold the emulator's own threads, not the tool's";
#endif
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGRTMIN}) {
        SCOPED_TRACE(signal_name(sig));
        for (const char* file : {"outPos.txt", "outNeg.txt"}) fs::remove(dir / file);
        fed_source source(dir, fed_kind::pipe, true);
        // More than one read of a pipe.
        expect_records_read_written_on_signal(dir, source, make_records(1724), sig);
    }

#ifdef TERVALEN_THREAD_SANITIZED_TOOL
    // The thread sanitizer holds a signal back from its handler while the
    // thread is blocked in a write, which here never returns.
    std::printf("a run blocked on an output: not under the thread sanitizer\n");
    return;
#endif
    write_file(dir / "in.txt", make_records(100000));
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        for (const char* file : {"outPos.txt", "outNeg.txt"}) fs::remove(dir / file);
        ASSERT_EQ(mkfifo((dir / "outPos.txt").c_str(), 0600), 0);
        fs::permissions(dir / "outPos.txt", fs::perms::all);  // for "nobody"
        const int reader = open((dir / "outPos.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        child_process::child_setup setup;
        setup.dir = dir.string();
        setup.fds.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        setup.limits = {{RLIMIT_NPROC, 1}};
        setup.as_nobody = geteuid() == 0;
        const pid_t pid = child_process::start({TERVALEN_BINARY, "in.txt", "out"}, setup);
        close(setup.fds.out);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // blocked by then
        kill(pid, SIGTERM);
        if (twice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(pid, SIGTERM);
        }
        const timed_end end = wait_at_most(pid, std::chrono::seconds(10));
        close(reader);
        EXPECT_EQ(end.finished.signal, SIGTERM) << "status " << end.finished.status;
        // About a second after one signal; at once after the second.
        EXPECT_LT(end.seconds, twice ? 0.25 : 1.5);
        std::printf("%s: ended %.3f s after the last\n", twice ? "two signals" : "one signal",
                    end.seconds);
        expect_whole_lines(read_file(dir / "outNeg.txt"),
                           model_split(read_file(dir / "in.txt")).negative, "outNeg.txt");
    }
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
