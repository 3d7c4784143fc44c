// A source of several GiB streamed through a pipe, generated on the fly,
// with both outputs read back through named pipes as they are written:
// the summary matches the generator's own counts, every line has the shape
// and the routing it must have, and the tool's peak memory stays small
// whatever the size of the source.
//
// Long: a plain `ctest` leaves it out.  Run it with
//     ctest --preset release -C Long -L long
// or directly; TERVALEN_STREAM_BYTES sets the size (default 4 GiB).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "child_process.h"
#include "console_text.h"

namespace {

namespace fs = std::filesystem;

// The tool's peak resident set, but under the sanitizers (their shadow
// memory alone is larger).
[[maybe_unused]] constexpr long max_rss_kib = 16 * 1024;

std::uint64_t stream_bytes() {
    const char* env = std::getenv("TERVALEN_STREAM_BYTES");
    return env != nullptr && *env != '\0' ? std::strtoull(env, nullptr, 10)
                                          : std::uint64_t{4} << 30;
}

// Reads one output file from a named pipe to its end and checks each line:
// the generator's values all fit their fields, so every line is exactly
// 58 bytes ending in CR LF, and the key field's text (output columns 26-35)
// holds a minus sign exactly in the negative file.
struct line_check {
    std::uint64_t lines = 0;
    std::uint64_t bad_lines = 0;
    std::string first_bad;

    void read_from(const fs::path& fifo, bool negative_file) {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        constexpr std::size_t line_bytes = 58;
        std::string pending;
        static thread_local char buf[1 << 20];
        for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) {
            pending.append(buf, static_cast<std::size_t>(got));
            std::size_t at = 0;
            for (; pending.size() - at >= line_bytes; at += line_bytes) {
                check(pending.data() + at, negative_file);
            }
            pending.erase(0, at);
        }
        close(fd);
        if (!pending.empty()) {
            ++bad_lines;
            if (first_bad.empty()) first_bad = "a last line of " + std::to_string(pending.size());
        }
    }

    void check(const char* line, bool negative_file) {
        ++lines;
        bool minus = false;
        for (int c = 26; c < 36; ++c) minus = minus || line[c] == '-';
        const bool ok = line[56] == '\r' && line[57] == '\n' && minus == negative_file &&
                        std::string_view(line, 56).find_first_of("\r\n") == std::string_view::npos;
        if (!ok) {
            ++bad_lines;
            if (first_bad.empty()) first_bad = std::string(line, 58);
        }
    }
};

TEST(Stream, SeveralGibibytesThroughPipesInLittleMemory) {
    char tmpl[] = "/tmp/tervalen-stream-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    ASSERT_EQ(mkfifo((dir / "outPos.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "outNeg.txt").c_str(), 0600), 0);

    int source[2], counts[2], console[2];
    ASSERT_EQ(pipe2(source, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(counts, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    child_process::child_setup generating;
    generating.fds = {.out = source[1], .err = counts[1]};
    const pid_t generator =
        child_process::start({TERVALEN_MAKE_SOURCE, std::to_string(stream_bytes())}, generating);
    child_process::child_setup splitting;
    splitting.dir = dir.string();
    splitting.fds = {.in = source[0], .out = console[1]};
    const pid_t tool = child_process::start({TERVALEN_BINARY, "/dev/stdin", "out"}, splitting);
    close(source[0]);
    close(source[1]);
    close(counts[1]);
    close(console[1]);

    line_check positive, negative;
    std::thread positive_reader([&] { positive.read_from(dir / "outPos.txt", false); });
    std::thread negative_reader([&] { negative.read_from(dir / "outNeg.txt", true); });
    const std::string generated = child_process::read_all(counts[0]);
    const std::string said = child_process::read_all(console[0]);
    close(counts[0]);
    close(console[0]);
    const child_process::finished g = child_process::wait_for(generator);
    const child_process::finished t = child_process::wait_for(tool);
    // If the tool never opened an output, its reader is still waiting.
    for (const char* name : {"outPos.txt", "outNeg.txt"}) {
        const int unblock = open((dir / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (unblock >= 0) close(unblock);
    }
    positive_reader.join();
    negative_reader.join();
    fs::remove_all(dir);

    ASSERT_EQ(g.status, 0);
    unsigned long long records = 0, pos = 0, neg = 0;
    ASSERT_EQ(std::sscanf(generated.c_str(), "%llu %llu %llu", &records, &pos, &neg), 3)
        << generated;
    ASSERT_GT(records, 0u);
    ASSERT_EQ(pos + neg, records) << generated;
    EXPECT_EQ(said, console_text::summary(static_cast<std::int64_t>(pos),
                                          static_cast<std::int64_t>(neg)));
    EXPECT_EQ(t.status, 0) << "signal " << t.signal;
    EXPECT_EQ(positive.lines, pos);
    EXPECT_EQ(negative.lines, neg);
    EXPECT_EQ(positive.bad_lines, 0u) << "first: \"" << positive.first_bad << "\"";
    EXPECT_EQ(negative.bad_lines, 0u) << "first: \"" << negative.first_bad << "\"";
#ifndef TERVALEN_SANITIZED_TOOL  // the sanitizers' shadow memory alone is larger
    EXPECT_LT(t.max_rss_kib, max_rss_kib) << "peak resident set of the tool, KiB";
#endif
    std::printf("%llu records (%llu positive, %llu negative); peak resident set %ld KiB\n", records,
                pos, neg, t.max_rss_kib);
}

}  // namespace
