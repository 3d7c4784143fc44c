#include "record_layout.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>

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

TEST(RecordLayout, OutputLines) {
    for (const layout_case& c : layout_cases) {
        SCOPED_TRACE(c.name);
        const piece p{c.piece.data(), c.piece.size(), true};
        const record r = scan_record(p);
        char out[max_output_line];
        const std::string line(out, format_record(r, out));
        EXPECT_EQ(line, c.line + "\r\n");
        EXPECT_EQ(is_negative_record(r), c.negative);
    }
}

// A short piece after a long one must not pick up the long one's digits,
// even when both sit in the same buffer.
TEST(RecordLayout, ShortPieceIgnoresBytesPastItsEnd) {
    const std::string buffer = "      1234567890123456789012345678901234567890123456789";
    const piece short_piece{buffer.data(), 7, true};
    const record r = scan_record(short_piece);
    EXPECT_EQ(r.field[0], 1.0);
    for (int i = 1; i < record_field_count; ++i) EXPECT_EQ(r.field[i], 0.0);
}

}  // namespace

namespace {

// A field text that lands on or next to a rounding half at 2 or 3 decimals:
// digits, a full stop, `decimals` digits, then 5 and maybe a digit or two
// more, right-aligned, sometimes negative.
std::string near_half_field(std::mt19937_64& rng) {
    const int decimals = 2 + static_cast<int>(rng() % 2);
    std::string text = std::to_string(rng() % 100000) + ".";
    for (int i = 0; i < decimals; ++i) text += static_cast<char>('0' + rng() % 10);
    text += "5";
    const int tail = static_cast<int>(rng() % 4);
    if (tail == 1) text += "0";
    if (tail == 2) text += static_cast<char>('0' + rng() % 10);
    if (tail == 3) text.back() = '4', text += "9";
    if (rng() % 3 == 0) text = "-" + text;
    if (text.size() > 10) text.erase(0, text.size() - 10);
    return std::string(10 - text.size(), ' ') + text;
}

// The production path from piece to line (copy of a record in output form,
// fast scanner, fast number text), checked record by record against the
// literal scanner and the exact number text.
TEST(RecordLayout, FastPathMatchesLiteralModel) {
    std::mt19937_64 rng(99);
    const long long records = test_iterations(1000000);
    char out[max_output_line];
    for (long long i = 0; i < records; ++i) {
        std::string line = "000000";
        const int style = static_cast<int>(rng() % 3);
        for (int f = 0; f < record_field_count; ++f) {
            if (style == 0) {
                line += output_form_field(rng, record_fields[f].decimals);
            } else {
                line += rng() % 2 ? near_half_field(rng) : random_field_text(rng);
            }
        }
        if (rng() % 16 == 0) line.resize(rng() % line.size());
        bool negative;
        char* const destination[2] = {out, out};
        const std::string got(
            out, format_piece(piece{line.data(), line.size(), true}, destination, &negative));
        ASSERT_EQ(got, model_line(line + "\n")) << "record \"" << line << "\"";
        ASSERT_EQ(negative, model_is_negative(line + "\n")) << line;
    }
}

}  // namespace
