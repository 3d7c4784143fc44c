#include "numbers/scan_field.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "field_texts.h"
#include "kernel_choice.h"
#include "lines/record_kernel.h"
#include "test_support.h"

namespace {

struct scan_case {
    std::string field;  // ten columns
    double value;
    int result;
};

// Values are compared bit for bit: the last bit and the sign of zero are
// part of what a field scans to.
const scan_case scan_cases[] = {
    {"      12.5", 12.5, 0},
    {"  -12.50  ", -12.5, 0},
    {"1-2       ", -12.0, 0},
    {"1.-2      ", 1.2, 0},
    {"1.2.3     ", 1.23, 0},
    {"--5       ", -5.0, 0},
    {"5-        ", -5.0, 0},
    {".-        ", 0.0, 1},
    {"+5        ", 5.0, 0},
    {"1,5       ", 15.0, 0},
    {"1e3       ", 13.0, 0},
    {"1 2       ", 12.0, 0},
    {"          ", 0.0, 1},
    {"-         ", -0.0, 1},
    {"-0.000    ", -0.0, 0},
    {".5        ", 0.5, 0},
    {"5.        ", 5.0, 0},
    {"9999999999", 9999999999.0, 0},
    {"0.3       ", 0.30000000000000004, 0},
    {"0.7       ", 0.7000000000000001, 0},
    {"0.01      ", 0.010000000000000002, 0},
    {"0.015     ", 0.015000000000000003, 0},
    {"0.125     ", 0.125, 0},
    {"0.0625    ", 0.06250000000000001, 0},
    {std::string("1\0002       ", 10), 12.0, 0},
    {"1\x80"
     "2       ",
     12.0, 0},
    {"1\xff"
     "2       ",
     12.0, 0},
    {"1\n2\r      ", 12.0, 0},
};

TEST(ScanField, CasesAreBitExact) {
    for (const scan_case& c : scan_cases) {
        SCOPED_TRACE("field \"" + c.field + "\"");
        ASSERT_EQ(c.field.size(), 10u);
        double value = 123.0;
        const int result = scan_field(c.field.data(), 0, 9, '.', &value);
        EXPECT_EQ(bits_of(value), bits_of(c.value)) << value << " vs " << c.value;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(bits_of(scan_field_fast(c.field.data())), bits_of(c.value));
    }
}

TEST(ScanField, EmptyRangeReadsNothingAndGivesPositiveZero) {
    double value = -1.0;
    EXPECT_EQ(scan_field(nullptr, 5, 4, '.', &value), 1);
    EXPECT_EQ(bits_of(value), bits_of(0.0));
}

TEST(ScanField, ReadsOnlyItsColumns) {
    const char line[] = "99 1.5 99";
    double value;
    EXPECT_EQ(scan_field(line, 3, 5, '.', &value), 0);
    EXPECT_EQ(value, 1.5);
}

TEST(ScanField, SeparatorIsTestedAfterDigitsAndMinus) {
    const char line[] = "1-2,5";
    double value;
    scan_field(line, 0, 4, ',', &value);
    EXPECT_EQ(value, -12.5);
    scan_field(line, 0, 4, '-', &value);  // '-' is taken as a sign, never as separator
    EXPECT_EQ(value, -125.0);
    const char high[] =
        "1\xe9"
        "5";
    scan_field(high, 0, 2, 0xe9, &value);  // bytes are signed, so 0xe9 never matches
    EXPECT_EQ(value, 15.0);
}

// The literal scanner rounds each step; a fused or wider evaluation would
// differ in the last bit for some of these.  Each kernel's fast scanner must
// agree with it on every text.
using FastScanner = testing::TestWithParam<const record_kernel*>;

TEST_P(FastScanner, MatchesLiteralOnRandomTexts) {
    const auto scan_field_fast = GetParam()->scan_field_fast;
    std::mt19937_64 rng(20261216);
    const long long n = test_iterations(400000);
    for (long long i = 0; i < n; ++i) {
        const std::string text = field_texts::random_field_text(rng);
        double literal;
        scan_field(text.data(), 0, 9, '.', &literal);
        ASSERT_EQ(bits_of(scan_field_fast(text.data())), bits_of(literal))
            << "field \"" << text << "\"";
    }
}

// Every text of digits with one full stop somewhere, every fraction length.
TEST_P(FastScanner, MatchesLiteralOnAllFractionShapes) {
    const auto scan_field_fast = GetParam()->scan_field_fast;
    std::mt19937_64 rng(7);
    for (int dot = 0; dot < 10; ++dot) {
        for (int trial = 0; trial < 20000; ++trial) {
            std::string text(10, '0');
            for (char& c : text) c = static_cast<char>('0' + rng() % 10);
            text[dot] = '.';
            if (trial % 2) text[rng() % 10] = '-';
            double literal;
            scan_field(text.data(), 0, 9, '.', &literal);
            ASSERT_EQ(bits_of(scan_field_fast(text.data())), bits_of(literal)) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, FastScanner, kernels_here, kernel_name);

}  // namespace
