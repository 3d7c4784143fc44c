/*
 * Checks each kernel's column classifier against a plain per-column model, then the cutting of one
 * field's bits out of the masks. Random windows go both to the model and to the kernel under test,
 * and the six masks must agree bit for bit. The field tests use fixed masks and a fixed window, so
 * they need no kernel.
 */
#include "records/column_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "field_texts.h"
#include "kernel_choice.h"
#include "test_support.h"

namespace {

// Record windows of fields of every family, now and then any bytes at all.
std::string random_window(std::mt19937_64& rng) {
    std::string window(record_window, ' ');
    for (int f = 0; f < 6; ++f) window.replace(4 + 10 * f, 10, field_texts::any_field(rng));
    // The line feed may land inside a field as well as between fields.
    if (rng() % 2 == 0) window[rng() % record_window] = '\n';
    if (rng() % 4 == 0) {
        for (char& c : window) {
            if (rng() % 3 == 0) c = static_cast<char>(rng());
        }
    }
    return window;
}

// The masks by their definition, one column at a time.
column_masks literal_masks(const std::string& window) {
    column_masks m{};
    for (std::size_t c = 0; c < record_window; ++c) {
        // Bytes from 0x80 up turn negative whether or not plain char is signed, so they enter no
        // mask.
        const int ch = static_cast<signed char>(window[c]);
        // Column c is bit c; widening before the shift keeps columns past 31 defined.
        const auto set = [&](std::uint64_t& mask, bool is) { mask |= std::uint64_t{is} << c; };
        set(m.digits, ch >= '0' && ch <= '9');
        set(m.zeros, ch == '0');
        set(m.separators, ch == '.');
        set(m.minus_signs, ch == '-');
        set(m.blanks, ch == ' ');
        set(m.line_feeds, ch == '\n');
    }
    return m;
}

using ColumnMasks = testing::TestWithParam<const record_kernel*>;

TEST_P(ColumnMasks, KernelClassifierGivesTheLiteralMasks) {
    const record_kernel& kernel = *GetParam();
    // The fixed seed repeats the same windows, so the index printed on failure identifies one.
    std::mt19937_64 rng(8);
    const long long n = test_iterations(100000);
    for (long long i = 0; i < n; ++i) {
        const std::string window = random_window(rng);
        const column_masks want = literal_masks(window);
        const column_masks got = kernel.classify_columns(window.data());
        ASSERT_EQ(got.digits, want.digits) << i;
        ASSERT_EQ(got.zeros, want.zeros) << i;
        ASSERT_EQ(got.separators, want.separators) << i;
        ASSERT_EQ(got.minus_signs, want.minus_signs) << i;
        ASSERT_EQ(got.blanks, want.blanks) << i;
        ASSERT_EQ(got.line_feeds, want.line_feeds) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(, ColumnMasks, kernels_here, kernel_name);

TEST(FieldMasks, TakeTheTenColumnsOfTheirField) {
    const std::uint64_t mask = 0xFFFFFFFFFFFFFFFF;
    EXPECT_EQ(field_bits(mask, 6), 0x3FFu);
    // Column 55 is the field's last, 55 - 46 = 9; column 56 already lies outside.
    EXPECT_EQ(field_bits(std::uint64_t{1} << 55, 46), 1u << 9);
    EXPECT_EQ(field_bits(std::uint64_t{1} << 56, 46), 0u);
    // "  -1.5x 7 " at column 16.
    std::string window(record_window, ' ');
    window.replace(16, 10, "  -1.5x 7 ");
    const column_masks all = literal_masks(window);
    const field_masks f = masks_of_field(all, 16);
    // Bit 0 is the field's first column: the digits stand at offsets 3, 5 and 8, and the x sets no
    // bit.
    EXPECT_EQ(f.digits, 0b0100101000u);
    EXPECT_EQ(f.separators, 0b0000010000u);
    EXPECT_EQ(f.minus_signs, 0b0000000100u);
    EXPECT_EQ(f.zeros, 0u);
}

}  // namespace
