#include "column_masks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "classifier_choice.h"
#include "field_texts.h"
#include "test_support.h"

namespace {

constexpr column_classifier all_classifiers[] = {column_classifier::portable,
                                                 column_classifier::sse2, column_classifier::avx2};

const char* name_of(column_classifier kind) {
    switch (kind) {
        case column_classifier::portable:
            return "portable";
        case column_classifier::sse2:
            return "sse2";
        case column_classifier::avx2:
            return "avx2";
    }
    return "?";
}

// Record windows of fields of every family, now and then any bytes at all.
std::string random_window(std::mt19937_64& rng) {
    std::string window(record_window, ' ');
    for (int f = 0; f < 6; ++f) window.replace(4 + 10 * f, 10, field_texts::any_field(rng));
    if (rng() % 2 == 0) window[rng() % record_window] = '\n';
    if (rng() % 4 == 0) {
        for (char& c : window) {
            if (rng() % 3 == 0) c = static_cast<char>(rng());
        }
    }
    return window;
}

// Every classifier this processor can run gives the portable loop's masks;
// the ones it cannot run are reported as such, and asking for one of them
// falls back to the best.
TEST(ColumnMasks, EveryClassifierAgreesWithThePortableOne) {
    std::mt19937_64 rng(8);
    const long long n = test_iterations(100000);
    for (column_classifier kind : all_classifiers) {
        if (!column_classifier_available(kind)) {
            std::printf("classifier %s not available here\n", name_of(kind));
            continue;
        }
        SCOPED_TRACE(name_of(kind));
        for (long long i = 0; i < n; ++i) {
            const std::string window = random_window(rng);
            const column_masks want = [&] {
                const classifier_choice portable(column_classifier::portable);
                return classify_columns(window.data());
            }();
            const classifier_choice chosen(kind);
            const column_masks got = classify_columns(window.data());
            ASSERT_EQ(got.digits, want.digits);
            ASSERT_EQ(got.zeros, want.zeros);
            ASSERT_EQ(got.separators, want.separators);
            ASSERT_EQ(got.minus_signs, want.minus_signs);
            ASSERT_EQ(got.blanks, want.blanks);
            ASSERT_EQ(got.line_feeds, want.line_feeds);
        }
    }
}

TEST(ColumnMasks, FieldBitsTakeTenColumns) {
    const std::uint64_t mask = 0xFFFFFFFFFFFFFFFF;
    EXPECT_EQ(field_bits(mask, 6), 0x3FFu);
    EXPECT_EQ(field_bits(std::uint64_t{1} << 55, 46), 1u << 9);
    EXPECT_EQ(field_bits(std::uint64_t{1} << 56, 46), 0u);
}

}  // namespace
