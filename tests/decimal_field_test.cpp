#include "numbers/decimal_field.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "field_texts.h"
#include "kernel_choice.h"
#include "lines/record_kernel.h"
#include "literal_model.h"
#include "number_strings.h"
#include "numbers/number_text.h"
#include "numbers/scan_field.h"
#include "test_support.h"

namespace {

// The literal model of one field: scan_field, then the exact number text
// right-aligned in its width.
std::string model_field(const std::string& text, int decimals, int width) {
    double value;
    scan_field(text.data(), 0, field_columns - 1, '.', &value);
    return exact_field(value, decimals, width);
}

std::string decimal_field(const std::string& text, int decimals, int width) {
    char out[max_field_text + 16];
    return std::string(out, write_decimal_field(text.data(), decimals, width, out));
}

// Every field family of the sources, and the knife edges, at both
// precisions and both widths: each kernel writes the literal model's text.
using DecimalFieldKernel = testing::TestWithParam<const record_kernel*>;

TEST_P(DecimalFieldKernel, MatchesLiteralModel) {
    const record_kernel& kernel = *GetParam();
    std::mt19937_64 rng(5);
    const long long n = test_iterations(300000);
    for (long long i = 0; i < n; ++i) {
        const int decimals = 2 + static_cast<int>(i % 2);
        const int width = i % 4 < 2 ? 10 : 16;
        const std::string text =
            i % 3 == 0 ? field_texts::knife_edge_field(rng, decimals) : field_texts::any_field(rng);
        char out[max_field_text + 16];
        const std::string got(out, kernel.write_decimal_field(text.data(), decimals, width, out));
        ASSERT_EQ(got, model_field(text, decimals, width))
            << "field \"" << text << "\", " << decimals << " decimals, width " << width;
    }
}

INSTANTIATE_TEST_SUITE_P(, DecimalFieldKernel, kernels_here, kernel_name);

// Fields of every kind: plain, cut, padded, carried, read by the digits
// and by the double; the widths they overflow.
TEST(DecimalField, Cases) {
    const struct {
        const char* text;
        int decimals;
        const char* expected;  // width 10
    } cases[] = {
        {"     12.5 ", 3, "    12.500"},     {"12        ", 2, "     12.00"},
        {"  -0.0004 ", 3, "    -0.000"},     {"  -0.0005 ", 3, "    -0.001"},
        {"    1.0625", 3, "     1.063"},     {"     1.075", 2, "      1.08"},
        {"     2.675", 2, "      2.67"},     {"   -99.995", 2, "   -100.00"},
        {"  0012.345", 2, "     12.35"},     {"    -0.000", 3, "     0.000"},
        {"9999999999", 3, "9999999999.000"}, {"-999999.5 ", 3, "-999999.500"},
        {"1 234,5-  ", 2, " -12345.00"},     {".5        ", 3, "     0.500"},
        {"  1.2.3   ", 2, "      1.23"},     {"       -  ", 2, "      0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_field(c.text, c.decimals, 10), c.expected) << c.text;
        EXPECT_EQ(decimal_field(c.text, c.decimals, 10), model_field(c.text, c.decimals, 10))
            << c.text;
    }
}

}  // namespace
