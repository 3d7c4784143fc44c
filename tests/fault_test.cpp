// Faults around the tool: outputs that stop taking data part way (a full
// device, a file size limit, a reader that goes away), a standard output
// nobody reads, and sources that vanish or break off while being read.
//
// Whatever fails, the tool must say so and must not pass off a damaged file
// as a good one: every byte that reached an output file is the byte a
// complete run writes there, so a failed run leaves exact prefixes.

#include <sys/mount.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "literal_model.h"
#include "memory_file.h"
#include "splitter.h"
#include "tool_process.h"

namespace {

using namespace tool_process;
using OutputFault = TempDirTest;
using SourceFault = TempDirTest;

const std::string progress = "In Progress...\r\n";
const std::string write_failed = progress + "\r\nUnable to write output file(s).\r\n";

std::string summary(const model_output& m) {
    return progress + "\r\nSum: " + std::to_string(m.positive_count + m.negative_count) +
           "   Pos: " + std::to_string(m.positive_count) +
           "   Neg: " + std::to_string(m.negative_count) + "\r\n\r\nEnd.\r\n";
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

// ---------------------------------------------------------------------------
// A device that fills up

// A 64 KiB tmpfs mounted in the test's directory; the test is skipped where
// mounting is not allowed.
class FullDevice : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        small = dir / "small";
        fs::create_directory(small);
        if (mount("tervalen-test", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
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

TEST_F(FullDevice, WriteFailureLeavesPrefixesOfTheOutput) {
    const std::string source = make_records(6000);
    const model_output complete = model_split(source);
    ASSERT_GT(complete.positive.size() + complete.negative.size(), 4 * 65536u);
    write_file(dir / "in.txt", source);

    const run_result r = run_tool(dir, {"in.txt", "small/out"});
    EXPECT_EQ(r.out, write_failed);
    EXPECT_EQ(r.status, 1);
    const std::string positive = read_file(small / "outPos.txt");
    const std::string negative = read_file(small / "outNeg.txt");
    expect_prefix(positive, complete.positive, "outPos.txt");
    expect_prefix(negative, complete.negative, "outNeg.txt");
    EXPECT_GT(positive.size() + negative.size(), 0u);
    EXPECT_EQ(read_file(dir / "in.txt"), source);
}

// ---------------------------------------------------------------------------
// A file size limit

// The tool writes up to the limit and stops at the first refused byte: the
// file that reaches the limit holds exactly `limit` bytes, so nothing the
// system would take was held back, and both files are prefixes.
TEST_F(OutputFault, FileSizeLimitLeavesPrefixesUpToTheLimit) {
    const std::string source = make_records(60000);  // several chunks
    const model_output complete = model_split(source);
    write_file(dir / "in.txt", source);
    for (const rlim_t limit : {rlim_t{1}, rlim_t{65537}, rlim_t{2000003}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ASSERT_GT(complete.positive.size(), limit);
        run_setup setup;
        setup.file_size_limit = limit;
        const run_result r = run_tool(dir, {"in.txt", "out"}, setup);
        EXPECT_EQ(r.out, write_failed);
        EXPECT_EQ(r.status, 1);
        const std::string positive = read_file(dir / "outPos.txt");
        const std::string negative = read_file(dir / "outNeg.txt");
        expect_prefix(positive, complete.positive, "outPos.txt");
        expect_prefix(negative, complete.negative, "outNeg.txt");
        EXPECT_EQ(std::max(positive.size(), negative.size()), limit);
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

    EXPECT_EQ(r.out, write_failed);
    EXPECT_EQ(r.status, 1) << "-1: the tool was ended by a signal";
    EXPECT_EQ(taken, complete.positive.substr(0, 100));
    expect_prefix(read_file(dir / "outNeg.txt"), complete.negative, "outNeg.txt");
}

// Nobody reads standard output.  The console text is lost, the files are
// what matters: they are complete, and the exit status tells that the
// summary did not get through.
TEST_F(OutputFault, StandardOutputNobodyReads) {
    const std::string source = make_records(3000);
    const model_output complete = model_split(source);
    write_file(dir / "in.txt", source);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    close(out[0]);
    const pid_t pid =
        child_process::start({TERVALEN_BINARY, "in.txt", "out"}, dir.string(), {.out = out[1]});
    close(out[1]);
    const child_process::finished f = child_process::wait_for(pid);

    EXPECT_EQ(f.signal, 0) << "ended by signal " << f.signal;
    EXPECT_EQ(f.status, 1);
    // Compared as a whole without printing megabytes on a failure.
    EXPECT_TRUE(read_file(dir / "outPos.txt") == complete.positive);
    EXPECT_TRUE(read_file(dir / "outNeg.txt") == complete.negative);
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
        const auto put = [fd](const std::string& bytes) {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) _exit(1);
                at += static_cast<std::size_t>(n);
            }
        };
        put(first);
        unlink(fifo.c_str());
        put(second);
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
            for (std::size_t at = 0; at < source.size();) {
                const ssize_t n = write(pair[1], source.data() + at, source.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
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
        expect_prefix(positive.contents(), complete.positive, "positive");
        expect_prefix(negative.contents(), complete.negative, "negative");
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
