#include "splitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "in_memory.h"
#include "literal_model.h"
#include "memory_file.h"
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
                line +=
                    output_form ? output_form_field(rng, f < 2 ? 2 : 3) : random_field_text(rng);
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

}  // namespace
