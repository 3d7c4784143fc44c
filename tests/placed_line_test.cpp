// The whole-record decimal path of every kernel against the decimal path's
// field writer (write_decimal_line, field by field) and against the literal
// model (scan_field and the exact number text): both ways of placing a text,
// moves and byte shuffles, held to the same references.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "field_texts.h"
#include "kernel_choice.h"
#include "lines/output_line.h"
#include "literal_model.h"
#include "numbers/decimal_field.h"
#include "records/column_masks.h"
#include "records/records_in_place.h"
#include "test_support.h"

namespace {

using field_texts::pick;

// One field of a generated record: every family of the field generators,
// the knife edges of its own precision, blanks, and texts too wide for an
// output width of ten.
std::string some_field(std::mt19937_64& rng, int field) {
    const int decimals = record_fields[field].decimals;
    switch (pick(rng, 8)) {
        case 0:
        case 1:
        case 2:
            return field_texts::knife_edge_field(rng, decimals);
        case 3:
            return field_texts::mixed_field(rng);
        case 4:
            return std::string(10, ' ');
        case 5:
            return std::string(pick(rng, 3), ' ') + "-" + std::string(9 - pick(rng, 3), '9');
        default:
            return field_texts::any_field(rng);
    }
}

// A record's window as the record loop reads it in place: columns 0-5, the
// five fields, then any bytes up to record_copy_bytes (they are read, but
// decide nothing).
std::string record_window_of(std::mt19937_64& rng, const std::string fields[record_field_count]) {
    std::string window = "000042";
    for (int f = 0; f < record_field_count; ++f) window += fields[f];
    while (window.size() < record_copy_bytes) window += static_cast<char>(rng());
    return window;
}

std::string placed_line_of(const record_kernel& kernel, const std::string& window) {
    const column_masks masks = record_columns_only(kernel.classify_columns(window.data()));
    char out[max_output_line];
    return std::string(out, kernel.write_placed_line(window.data(), masks, out));
}

std::string decimal_line_of(const std::string& window) {
    const column_masks masks = record_columns_only(classify_columns(window.data()));
    char out[max_output_line];
    return std::string(out, write_decimal_line(window.data(), masks, out));
}

// Both ways of placing are among the kernels tested here: the portable
// kernel moves, and the AVX2 and NEON kernels, where they run, shuffle.
TEST(PlacedLine, KernelsPlaceBothWays) {
    const record_kernel* portable = runnable_record_kernel(record_kernel_kind::portable);
    ASSERT_NE(portable, nullptr);
    EXPECT_STREQ(portable->placement, "moves");
    for (const record_kernel_kind kind : {record_kernel_kind::avx2, record_kernel_kind::neon}) {
        if (const record_kernel* shuffling = runnable_record_kernel(kind)) {
            EXPECT_STREQ(shuffling->placement, "shuffles") << shuffling->name;
        }
    }
}

using PlacedLineKernel = testing::TestWithParam<const record_kernel*>;

// Generated records, every field drawn on its own: the same bytes as the
// decimal path and as the literal model.
TEST_P(PlacedLineKernel, MatchesDecimalPathAndLiteralModel) {
    const record_kernel& kernel = *GetParam();
    std::mt19937_64 rng(14);
    const long long n = test_iterations(200000);
    for (long long i = 0; i < n; ++i) {
        std::string fields[record_field_count];
        for (int f = 0; f < record_field_count; ++f) fields[f] = some_field(rng, f);
        const std::string window = record_window_of(rng, fields);
        const std::string placed = placed_line_of(kernel, window);
        ASSERT_EQ(placed, decimal_line_of(window)) << "record \"" << window.substr(0, 56) << "\"";
        ASSERT_EQ(placed, model_line(window.substr(0, record_columns)))
            << "record \"" << window.substr(0, 56) << "\"";
    }
}

// Fields each way takes: placed as they stand, padded, cut, carried, and
// handed to the field writer (halves, all nines, leading zeros, a minus
// sign on zero, other characters, too wide), in every field position.
TEST_P(PlacedLineKernel, Cases) {
    const record_kernel& kernel = *GetParam();
    const char* const fields[] = {
        "     12.5 ", "12        ", "    1.0625", "     1.075", "     2.675", "   -99.995",
        "  0012.345", "    -0.000", "9999999999", "-999999.5 ", "1 234,5-  ", ".5        ",
        "  1.2.3   ", "       -  ", "          ", "   9.99951", "-9.9995   ", "  999.9995",
        "   -0.5   ", "0.125     ", "  99999.99", "   12345.6", "-1234567.8", "       0.0",
        "  -1.00050", "   7.00049",
    };
    std::mt19937_64 rng(15);
    for (const char* text : fields) {
        for (int f = 0; f < record_field_count; ++f) {
            std::string record[record_field_count] = {"     1.000", "    -2.000", "     3.000",
                                                      "    -4.000", "     5.000"};
            record[f] = text;
            const std::string window = record_window_of(rng, record);
            EXPECT_EQ(placed_line_of(kernel, window), model_line(window.substr(0, record_columns)))
                << "field " << f + 1 << " \"" << text << "\"";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, PlacedLineKernel, kernels_here, kernel_name);

}  // namespace
