#include "lines/output_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>

#include "field_texts.h"
#include "kernel_choice.h"
#include "lines/record_kernel.h"
#include "literal_model.h"
#include "test_support.h"

namespace {

struct layout_case {
    const char* name;
    std::string piece;  // characters of the piece, line end excluded
    std::string line;   // expected output line, CR LF excluded
    bool negative;
};

// A source line: columns 0-5, then five fields, each padded with blanks to
// its ten columns.
std::string source_line(const std::string& head, std::initializer_list<std::string> fields) {
    std::string line = head;
    line.resize(6, ' ');
    for (std::string field : fields) {
        field.resize(10, ' ');
        line += field;
    }
    return line;
}

const std::string zeros = "            0.00      0.00     0.000     0.000     0.000";

const layout_case layout_cases[] = {
    {"all fields blank", source_line("", {"", "", "", "", ""}), zeros, false},
    {"empty piece reads as blanks", "", zeros, false},
    {"short piece: missing columns are blanks", "      1.5",
     "            1.50      0.00     0.000     0.000     0.000", false},
    {"negative zero is written unsigned and routed positive",
     source_line("", {"-", "-0", "-", "-0.000", "-.0"}), zeros, false},
    {"tiny negative keeps its sign and routes negative",
     source_line("", {"-0.001", "-0.0001", "-0.0001", "-0.0004", "-.0001"}),
     "           -0.00     -0.00    -0.000    -0.000    -0.000", true},
    {"halves round up", source_line("", {"0.125", "0.995", "1.0625", "0.0045", "99.9999"}),
     "            0.13      1.00     1.063     0.005   100.000", false},
    {"doubles near a half", source_line("", {"1.075", "12.345", "-2.675", "0.015", "0.0625"}),
     "            1.08     12.35    -2.675     0.015     0.063", true},
    {"below a half and carries", source_line("", {"2.675", "9.999", "0", "0", "0"}),
     "            2.67     10.00     0.000     0.000     0.000", false},
    {"fields anywhere in their columns",
     source_line("", {"    -12.50", " 3 ", "  1,5", "1e3", "+7"}),
     "          -12.50      3.00    15.000    13.000     7.000", false},
    {"columns 0-5 are never read", source_line("-99.9-", {"5.5", "1", "2", "3", "4"}),
     "            5.50      1.00     2.000     3.000     4.000", false},
    {"columns from 56 on are never read", source_line("", {"1", "2", "3", "4", "5"}) + "-9.9999",
     "            1.00      2.00     3.000     4.000     5.000", false},
    {"overflow pushes the line right",
     source_line("", {"9999999999", "9999999999", "9999999999", "9999999999", "9999999999"}),
     "   9999999999.009999999999.009999999999.0009999999999.0009999999999.000", false},
    {"negative overflow",
     source_line("", {"-999999999", "-999999999", "-999999999", "-999999999", "-999999999"}),
     "   -999999999.00-999999999.00-999999999.000-999999999.000-999999999.000", true},
};

// The production path from piece to line and file.
std::string line_of(const std::string& piece_text, bool* negative) {
    char out[max_output_line];
    char* const destination[2] = {out, out};
    return std::string(out, format_piece(piece{piece_text.data(), piece_text.size(), true},
                                         destination, negative));
}

TEST(OutputLineCases, Cases) {
    for (const layout_case& c : layout_cases) {
        SCOPED_TRACE(c.name);
        bool negative;
        EXPECT_EQ(line_of(c.piece, &negative), c.line + "\r\n");
        EXPECT_EQ(negative, c.negative);
    }
}

// A short piece after a long one must not pick up the long one's digits,
// even when both sit in the same buffer.
TEST(OutputLineCases, ShortPieceIgnoresBytesPastItsEnd) {
    const std::string buffer = "      1234567890123456789012345678901234567890123456789";
    char out[max_output_line];
    char* const destination[2] = {out, out};
    bool negative;
    const std::string line(out,
                           format_piece(piece{buffer.data(), 7, true}, destination, &negative));
    EXPECT_EQ(line, "            1.00      0.00     0.000     0.000     0.000\r\n");
}

// The key decides the file exactly as the scanned double would.
TEST(OutputLineCases, NegativeKeyMatchesScannedSign) {
    std::mt19937_64 rng(6);
    const long long n = test_iterations(100000);
    for (long long i = 0; i < n; ++i) {
        std::string line(64, ' ');
        const std::string key = field_texts::any_field(rng);
        line.replace(26, 10, key);
        EXPECT_EQ(is_negative_key(classify_columns(line.data())), model_is_negative(line))
            << "key \"" << key << "\"";
    }
}

// A record of fields of one family at random, or of all families mixed: the
// families the sources hold, and fields on the knife edges of both
// roundings (digits past the last written decimal at, just below and just
// above a half).
std::string random_record(std::mt19937_64& rng) {
    using namespace field_texts;
    std::string line = "000000";
    const int style = pick(rng, 4);
    for (int f = 0; f < record_field_count; ++f) {
        switch (style == 3 ? pick(rng, 5) : style) {
            case 0:
                line += output_form_field(rng, record_fields[f].decimals);
                break;
            case 1:
                line += mixed_field(rng);
                break;
            case 2:
                line += messy_field(rng);
                break;
            case 3:
                line += near_half_field(rng);
                break;
            default:
                line += random_field_text(rng);
        }
    }
    if (rng() % 16 == 0) line.resize(rng() % line.size());
    return line;
}

// The production path from piece to line (copy of a record in output form,
// decimal path, and the double where the decimal path defers to it), checked
// record by record against the literal scanner and the exact number text.
void expect_matches_literal_model(const record_kernel& kernel, std::mt19937_64& rng,
                                  long long records) {
    for (long long i = 0; i < records; ++i) {
        const std::string line = random_record(rng);
        char out[max_output_line];
        char* const destination[2] = {out, out};
        bool negative;
        const std::string got(out, kernel.format_piece(piece{line.data(), line.size(), true},
                                                       destination, &negative));
        ASSERT_EQ(got, model_line(line + "\n")) << "record \"" << line << "\"";
        ASSERT_EQ(negative, model_is_negative(line + "\n")) << line;
    }
}

using OutputLine = testing::TestWithParam<const record_kernel*>;

TEST_P(OutputLine, MatchesLiteralModel) {
    std::mt19937_64 rng(99);
    expect_matches_literal_model(*GetParam(), rng, test_iterations(1000000));
}

INSTANTIATE_TEST_SUITE_P(, OutputLine, kernels_here, kernel_name);

}  // namespace
