#include "run/splitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "field_texts.h"
#include "in_memory.h"
#include "literal_model.h"
#include "memory_file.h"
#include "run/source_reader.h"
#include "system/system.h"
#include "test_support.h"

namespace {

void expect_matches_model(const std::string& source, const split_options& options) {
    const model_output want = model_split(source);
    const split_output got = run_split(source, options);
    EXPECT_EQ(got.result.status, split_status::done);
    EXPECT_EQ(got.result.positive_count, want.positive_count);
    EXPECT_EQ(got.result.negative_count, want.negative_count);
    EXPECT_EQ(got.positive, want.positive);
    EXPECT_EQ(got.negative, want.negative);
}

// Sources that exercise everything at once: typical records, short and
// empty lines, both line ends, lone carriage returns, lines far longer than
// a piece, zero and high bytes, and now and then an end mark.
std::string random_source(std::mt19937_64& rng, int lines) {
    std::string source;
    for (int i = 0; i < lines; ++i) {
        std::string line;
        const int shape = static_cast<int>(rng() % 20);
        if (shape == 0) {
            line = "";
        } else if (shape == 1) {
            line.assign(rng() % 60, ' ');
            for (char& c : line) c = "0123456789.- \r\x80"[rng() % 15];
        } else if (shape == 2) {
            line.assign(2000 + rng() % 4200, '7');
            for (std::size_t k = 0; k < line.size(); k += 1 + rng() % 40)
                line[k] = "-. 1\r"[rng() % 5];
        } else {
            line = std::to_string(i % 1000000);
            line.resize(6, ' ');
            const bool output_form = rng() % 2 == 0;
            for (int f = 0; f < 5; ++f) {
                line += output_form ? field_texts::output_form_field(rng, f < 2 ? 2 : 3)
                                    : field_texts::random_field_text(rng);
            }
            if (shape == 3) line += "trailing text";
        }
        source += line;
        source += rng() % 2 ? "\r\n" : "\n";
    }
    if (rng() % 8 == 0) source.insert(rng() % (source.size() + 1), 1, '\x1a');
    if (rng() % 4 == 0 && !source.empty()) source.pop_back();  // no final line end
    return source;
}

TEST(Splitter, TypicalRun) {
    const std::string source =
        "000001     12.50      1.00      12.5       1.0       2.0\r\n"
        "000002     -3.00      2.00     -3.25       4.0       5.0\r\n"
        "000003      7.00      3.00     0.000       0.0       0.0\r\n";
    const split_output out = run_split(source, {});
    EXPECT_EQ(out.result.status, split_status::done);
    EXPECT_EQ(out.result.positive_count, 2);
    EXPECT_EQ(out.result.negative_count, 1);
    EXPECT_EQ(out.positive,
              "           12.50      1.00    12.500     1.000     2.000\r\n"
              "            7.00      3.00     0.000     0.000     0.000\r\n");
    EXPECT_EQ(out.negative, "           -3.00      2.00    -3.250     4.000     5.000\r\n");
}

TEST(Splitter, EmptySourceWritesNothing) {
    const split_output out = run_split("", {});
    EXPECT_EQ(out.result.status, split_status::done);
    EXPECT_EQ(out.result.positive_count + out.result.negative_count, 0);
    EXPECT_EQ(out.positive + out.negative, "");
}

// The output must not depend on threads, chunk, read or output buffer sizes.
TEST(Splitter, MatchesLiteralModelWhateverTheBuffering) {
    std::mt19937_64 rng(42);
    const split_options configurations[] = {
        {1, 1 << 20, 1 << 20, 1 << 18},
        {1, 2048, 1, 4000},
        {2, 2053, 7, 3300},
        {3, 4099, 3, 5000},
        {2, 1 << 16, 2, 1 << 12},
        {4, 9000, 4096, 1 << 18},
        // Sizes chosen by the run; and eight workers whose lines spill over
        // many of the smallest output buffers per chunk, from a pool of 26.
        {2, 0, 1 << 20, 0},
        {8, 4099, 5, 1},
    };
    const int sources = static_cast<int>(test_iterations(12));
    for (int s = 0; s < sources; ++s) {
        const std::string source = random_source(rng, 50 + static_cast<int>(rng() % 400));
        for (const split_options& options : configurations) {
            SCOPED_TRACE("source " + std::to_string(s) + ", threads " +
                         std::to_string(options.threads) + ", chunk " +
                         std::to_string(options.chunk_bytes) + ", reads " +
                         std::to_string(options.read_bytes));
            expect_matches_model(source, options);
        }
    }
}

// The bytes of whole lines the loop reports for each file, which the driver
// cuts a file back to after a failed write.  A failed write is tested with
// the faults.
TEST(Splitter, CountsEveryLineOfACompleteRun) {
    std::mt19937_64 rng(11);
    const std::string source = random_source(rng, 500);
    const split_output out = run_split(source, {2, 4099, 3, 5000});
    EXPECT_EQ(out.result.status, split_status::done);
    EXPECT_EQ(out.result.whole_line_bytes[positive_output], out.positive.size());
    EXPECT_EQ(out.result.whole_line_bytes[negative_output], out.negative.size());
}

// Short lines make far more output than source: a chunk of one-byte lines
// makes 57 bytes of output per source byte, which must spill over many
// output buffers of a fixed pool without losing their order.
TEST(Splitter, ShortLinesSpillOverManyBuffersInOrder) {
    std::string source;
    for (int i = 0; source.size() < (std::size_t{600} << 10); ++i) source += i % 3 ? "7\n" : "-\n";
    const model_output want = model_split(source);
    for (const split_options& options :
         {split_options{1}, split_options{2}, split_options{3}, split_options{3, 65536},
          split_options{8, 4099, 4096, 1}}) {
        SCOPED_TRACE("threads " + std::to_string(options.threads) + ", chunk " +
                     std::to_string(options.chunk_bytes));
        const split_output got = run_split(source, options);
        EXPECT_EQ(got.result.status, split_status::done);
        EXPECT_TRUE(got.positive == want.positive);
        EXPECT_TRUE(got.negative == want.negative);
    }
}

TEST(Splitter, ReadErrorIsNotTheEnd) {
    memory_file positive, negative;
    const split_result result = split_source(-1, positive.fd(), negative.fd(), {});
    EXPECT_EQ(result.status, split_status::read_failed);
}

TEST(Splitter, WriteErrorIsReported) {
    memory_file in("000001      12.50      1.00     12.5       1.0       2.0\n"), negative;
    for (unsigned threads : {1u, 2u}) {
        const split_result result = split_source(in.fd(), -1, negative.fd(), {threads});
        EXPECT_EQ(result.status, split_status::write_failed);
        lseek(in.fd(), 0, SEEK_SET);
    }
}

// A regular file is read to its end as it is then; ending shorter than it
// was when the reading started is a failure, wherever the reading started.
TEST(SourceReader, FileThatShrinksFailsOneThatGrowsIsReadToItsEnd) {
    struct change {
        const char* what;
        std::size_t read_first;  // bytes read before the file changes
        std::size_t new_size;    // cut to this size, or grown to it
        bool shrank;
    };
    const std::string bytes(1000, 'x');
    for (const change& c :
         {change{"cut behind the reading", 100, 500, true},
          change{"cut to where the reading is", 500, 500, true},
          change{"cut before the reading's position", 700, 300, true},
          change{"grown", 100, 1600, false}, change{"unchanged", 100, 1000, false}}) {
        SCOPED_TRACE(c.what);
        memory_file file(bytes);
        source_reader reader = start_reading(file.fd());
        char buf[2000];
        source_read got = read_source(reader, buf, c.read_first);
        ASSERT_EQ(got.stored, c.read_first);
        ASSERT_TRUE(cut_file(file.fd(), c.new_size));  // or lengthen it
        std::size_t total = got.stored;
        do {
            got = read_source(reader, buf, sizeof buf);
            total += got.stored;
        } while (got.stored != 0);
        EXPECT_EQ(got.failed, c.shrank);
        if (c.shrank) {
            EXPECT_EQ(got.failure.kind, failure_kind::file_shrank);
        }
        EXPECT_EQ(total, std::max(c.read_first, c.new_size));
        EXPECT_TRUE(reader.at_end);
    }
}

// Reading that starts part way into a file, as after a shell has read a
// header from it, ends at its end with no failure.
TEST(SourceReader, ReadingFromAPositionIsNoShrinking) {
    memory_file file(std::string(1000, 'x'));
    char buf[1024];
    ASSERT_EQ(read_some(file.fd(), buf, 300), 300);
    source_reader reader = start_reading(file.fd());
    EXPECT_EQ(read_source(reader, buf, sizeof buf).stored, 700u);
    const source_read end = read_source(reader, buf, sizeof buf);
    EXPECT_EQ(end.stored, 0u);
    EXPECT_FALSE(end.failed);
}

#ifndef _WIN32
// The source is cut in the middle of a line while the run reads it: the run
// fails as for any read error, after writing every whole line before the
// cut.  The positive output is a pipe that is drained only after the cut, so
// the run has stalled long before it reaches the cut: its buffers hold far
// less than the half of the source that comes before it.
TEST(Splitter, SourceThatShrinksWhileReadIsAReadFailure) {
    std::mt19937_64 rng(5);
    std::string source;
    for (int i = 0; source.size() < (std::size_t{1} << 20); ++i) {
        std::string line = std::to_string(1000000 + i).substr(1);
        for (int f = 0; f < 5; ++f) line += field_texts::output_form_field(rng, 3);
        source += line + "\r\n";
    }
    const std::size_t cut = source.size() / 2 + 17;
    const model_output before_cut = model_split(source.substr(0, source.rfind('\n', cut - 1) + 1));
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        memory_file in(source), negative;
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        split_result result;
        std::thread run([&] {
            result =
                split_source(in.fd(), pipe_ends[1], negative.fd(), {threads, 4096, 4096, 4096});
            close(pipe_ends[1]);
        });
        // The first lines out tell that the run has taken the size at its
        // start; the cut comes after.
        std::string positive;
        char buf[65536];
        long got = read_some(pipe_ends[0], buf, sizeof buf);
        ASSERT_GT(got, 0);
        positive.append(buf, static_cast<std::size_t>(got));
        ASSERT_TRUE(cut_file(in.fd(), cut));
        while ((got = read_some(pipe_ends[0], buf, sizeof buf)) > 0) {
            positive.append(buf, static_cast<std::size_t>(got));
        }
        run.join();
        close(pipe_ends[0]);
        EXPECT_EQ(result.status, split_status::read_failed);
        EXPECT_EQ(result.failure.kind, failure_kind::file_shrank);
        EXPECT_TRUE(positive == before_cut.positive);
        EXPECT_TRUE(negative.contents() == before_cut.negative);
    }
}
#endif

}  // namespace
