// Number text: listed cases, a digit-string model of the rule checked against
// the C library's exact expansion, and both writers compared with that model
// over scanned fields, random bit patterns and values on and next to halves.

#include "numbers/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exact_decimal.h"
#include "field_texts.h"
#include "number_strings.h"
#include "numbers/scan_field.h"
#include "test_support.h"

namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

std::string describe(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "x = %a (%.17g)", x, x);
    return buf;
}

std::string describe(double x, int decimals) {
    return describe(x) + ", " + std::to_string(decimals) + " decimals";
}

std::string zeros(int n) {
    return std::string(static_cast<std::size_t>(n), '0');
}

// ---------------------------------------------------------------------------
// Listed cases

struct Case {
    double x;
    int decimals;
    std::string text;
};

const std::vector<Case>& listed_cases() {
    static const std::vector<Case> cases = {
        // Exact halves at the last kept place round up.
        {0.125, 2, "0.13"},
        {1.0625, 3, "1.063"},
        {0.25, 1, "0.3"},
        // The double lies below the half but its 17-digit form sits on it,
        // some of them carrying into a new leading digit.
        {1.075, 2, "1.08"},
        {0.995, 2, "1.00"},
        {9.9999999995, 9, "10.000000000"},
        // Both the double and its 17-digit form lie below the half.
        {2.675, 2, "2.67"},
        {0.015, 2, "0.01"},
        {0.35, 1, "0.3"},
        {0.0045, 3, "0.004"},
        // Just above a half.
        {12.345, 2, "12.35"},
        {std::nextafter(0.015, 1.0), 2, "0.02"},
        {0.015000000000000003, 2, "0.02"},
        {std::nextafter(0.0045, 1.0), 3, "0.005"},
        {0.05, 1, "0.1"},
        {0.45, 1, "0.5"},
        {1.0000000005, 9, "1.000000001"},
        // Other carries into a new leading digit.
        {9.999, 2, "10.00"},
        {99.9999, 3, "100.000"},
        {-999.9995, 3, "-1000.000"},
        // Digit strings that start at or below the first dropped place.
        {0.005, 2, "0.01"},
        {0.009, 2, "0.01"},
        {0.004, 2, "0.00"},
        {0.0005, 2, "0.00"},
        {0.0000000005, 9, "0.000000001"},
        // Sign: every value below zero, none for zero of either sign.
        {-0.001, 2, "-0.00"},
        {-kTiny, 2, "-0.00"},
        {-0.0, 2, "0.00"},
        {0.0, 3, "0.000"},
        {-12.345, 2, "-12.35"},
        // Integers, and values at the edge of the fast path.
        {9999999999.0, 2, "9999999999.00"},
        {-9999999999.0, 3, "-9999999999.000"},
        {999999999999.995, 3, "999999999999.995"},
        {12345678901234.5, 2, "12345678901234.50"},
        // 18 significant digits ending in 5 tie at the 17-digit step and go up.
        {1125899906842624.25, 2, "1125899906842624.30"},
        {1125899906842624.25, 1, "1125899906842624.3"},
        {1125899906842624.75, 2, "1125899906842624.80"},
        {-1125899906842624.25, 3, "-1125899906842624.300"},
        // Extremes: only 17 significant digits survive, then zeros.
        {1e300, 2, "10000000000000001" + zeros(284) + ".00"},
        {kMax, 9, "17976931348623157" + zeros(292) + "." + zeros(9)},
        {-kMax, 1, "-17976931348623157" + zeros(292) + ".0"},
        {kTiny, 9, "0." + zeros(9)},
        // A double just below 1e98 whose 17-digit form carries to 1e98.
        {0x1.7688bb5394c25p+325, 2, "1" + zeros(98) + ".00"},
    };
    return cases;
}

TEST(NumberTextListed, FastWriter) {
    for (const Case& c : listed_cases()) {
        EXPECT_EQ(fast_text(c.x, c.decimals), c.text) << describe(c.x, c.decimals);
    }
}

TEST(NumberTextListed, ExactWriter) {
    for (const Case& c : listed_cases()) {
        EXPECT_EQ(exact_text(c.x, c.decimals), c.text) << describe(c.x, c.decimals);
    }
}

TEST(NumberTextListed, Reference) {
    for (const Case& c : listed_cases()) {
        EXPECT_EQ(exact_decimal::number_text(c.x, c.decimals), c.text) << describe(c.x, c.decimals);
    }
}

// Field texts through the scanner, whose values are part of the file format.
TEST(NumberTextListed, ScannedFields) {
    struct Field {
        const char* text;
        int decimals;
        const char* expected;
    };
    const Field fields[] = {
        {"    0.0045", 3, "0.005"},         {"     1.075", 2, "1.08"},
        {"     2.675", 2, "2.67"},          {"    -0.001", 2, "-0.00"},
        {"-.-       ", 2, "0.00"},          {"  12.345  ", 2, "12.35"},
        {"9999999999", 2, "9999999999.00"}, {"-999999.99", 3, "-999999.990"},
        {"  0.995   ", 2, "1.00"},          {".000000005", 9, "0.000000005"},
        {"99999.9995", 3, "99999.999"},     {"-0.0000005", 6, "-0.000001"},
    };
    for (const Field& f : fields) {
        double v = 0;
        scan_field(f.text, 0, 9, '.', &v);
        EXPECT_EQ(fast_text(v, f.decimals), f.expected) << f.text;
        EXPECT_EQ(exact_text(v, f.decimals), f.expected) << f.text;
    }
}

// The longest text fills the buffer exactly, and no writer touches a byte
// past the length it returns.
TEST(NumberTextListed, StaysWithinItsLength) {
    const std::vector<double> values = {
        // Long texts from the exact path.
        -kMax, kMax, 1e300, -1e22, 1125899906842624.25,
        // The fast path, its near-half branch, zeros and tiny values.
        123.45, -0.125, 98765.432, 0.995, 0.0, -0.0, -kTiny, 1e-300};
    for (double x : values) {
        for (int decimals = 1; decimals <= max_text_decimals; ++decimals) {
            for (auto* write : {&write_number_text, &write_number_text_exact}) {
                std::vector<char> buf(max_number_text + 8, '#');
                const std::size_t n = write(x, decimals, buf.data());
                ASSERT_LE(n, max_number_text) << describe(x, decimals);
                EXPECT_EQ(std::string(buf.begin() + static_cast<std::ptrdiff_t>(n), buf.end()),
                          std::string(buf.size() - n, '#'))
                    << describe(x, decimals);
            }
        }
    }
    char buf[max_number_text];
    EXPECT_EQ(write_number_text(-kMax, max_text_decimals, buf), max_number_text);
}

// ---------------------------------------------------------------------------
// The reference itself

// glibc writes the exact expansion when asked for 1100 decimals: every
// double's expansion ends within 1074 fraction digits, so nothing is rounded.
std::string printf_expansion(double x) {
    std::vector<char> buf(1600);
    const int n = std::snprintf(buf.data(), buf.size(), "%.1100f", std::fabs(x));
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::vector<double> random_finite_doubles(int count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> values;
    while (static_cast<int>(values.size()) < count) {
        std::uint64_t bits = rng();
        // One in eight made subnormal (exponent field 0).
        if (bits % 8 == 0) bits &= ~(std::uint64_t{0x7ff} << 52);
        const double x = std::bit_cast<double>(bits);
        if (std::isfinite(x)) values.push_back(x);
    }
    return values;
}

TEST(ExactDecimalReference, ExpansionMatchesPrintf) {
    std::vector<double> values = {
        // Ends of the range, the largest subnormal, the smallest normal.
        kMax, kTiny, 0x1.fffffffffffffp-1023, std::numeric_limits<double>::min(),
        // Short expansions and the first power of ten that is no double.
        0.1, 0.5, 1.0, 3.0, 1e22, 1e23};
    for (double x : random_finite_doubles(static_cast<int>(test_iterations(2000)), 11))
        values.push_back(x);
    for (double x : values) {
        ASSERT_EQ(exact_decimal::plain_text(exact_decimal::expand(x), 1100), printf_expansion(x))
            << describe(x);
    }
}

// Away from exact ties the 17-digit step equals glibc's "%.16e", which rounds
// the exact value correctly (ties to even, which only an expansion of exactly
// 18 significant digits ending in 5 can tell apart).
TEST(ExactDecimalReference, SeventeenDigitsMatchPrintf) {
    for (double x : random_finite_doubles(static_cast<int>(test_iterations(5000)), 12)) {
        if (x == 0) continue;
        const exact_decimal::Decimal exact = exact_decimal::expand(x);
        // Significant digits: no leading zeros, and no trailing zeros, which
        // the expansion can carry in its fraction.
        std::string significant = exact.digits.substr(exact.digits.find_first_not_of('0'));
        significant.erase(significant.find_last_not_of('0') + 1);
        if (significant.size() == 18 && significant.back() == '5') continue;

        const exact_decimal::Decimal d = exact_decimal::round_to_17_digits(exact);
        const int exp10 = static_cast<int>(d.digits.size()) - 1 - d.fraction_digits;
        char want[64];
        std::snprintf(want, sizeof want, "%.16e", std::fabs(x));
        const std::string digits = d.digits + zeros(17 - static_cast<int>(d.digits.size()));
        char got[64];
        std::snprintf(got, sizeof got, "%c.%se%+03d", digits[0], digits.c_str() + 1, exp10);
        ASSERT_STREQ(got, want) << describe(x);
    }
}

// ---------------------------------------------------------------------------
// Both writers against the reference

// Compares both writers with the reference; shows the first few differences
// in full and the total at the end.
class ReferenceCheck {
  public:
    ~ReferenceCheck() {
        if (mismatches_ > kShown) ADD_FAILURE() << mismatches_ << " mismatches in all";
    }

    void operator()(double x, std::initializer_list<int> decimals_list) {
        const exact_decimal::Decimal exact = exact_decimal::expand(x);
        for (int decimals : decimals_list) {
            const std::string want = exact_decimal::number_text(x < 0, exact, decimals);
            const std::string fast = fast_text(x, decimals);
            const std::string slow = exact_text(x, decimals);
            if (fast == want && slow == want) continue;
            if (++mismatches_ <= kShown) {
                ADD_FAILURE() << describe(x, decimals) << ": reference " << want << ", fast "
                              << fast << ", exact " << slow;
            }
        }
    }

  private:
    static constexpr int kShown = 10;
    int mismatches_ = 0;
};

TEST(NumberTextVersusReference, ScannedFields) {
    std::mt19937_64 rng(21);
    ReferenceCheck check;
    for (int i = 0; i < static_cast<int>(test_iterations(300000)); ++i) {
        const std::string text = field_texts::any_field(rng);
        double v = 0;
        scan_field(text.c_str(), 0, 9, '.', &v);
        check(v, {2, 3});
    }
}

// Random bit patterns: mostly huge or tiny values, which exercise the
// exact path over the whole exponent range, subnormals included.
TEST(NumberTextVersusReference, RandomBitPatterns) {
    ReferenceCheck check;
    for (double x : random_finite_doubles(static_cast<int>(test_iterations(20000)), 22))
        check(x, {2, 3});
}

// Random mantissas with exponents from 2^-40 to 2^60, at every number of
// decimals: every digit length the fields produce and the border where the
// fast path hands over.
TEST(NumberTextVersusReference, ModerateMagnitudes) {
    std::mt19937_64 rng(23);
    ReferenceCheck check;
    for (int i = 0; i < static_cast<int>(test_iterations(100000)); ++i) {
        const double mantissa = static_cast<double>(rng() >> 11) * 0x1p-53;  // [0, 1)
        const int exponent = static_cast<int>(rng() % 101) - 40;
        const double x = std::ldexp(1.0 + mantissa, exponent);
        check(rng() % 2 == 0 ? x : -x, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    }
}

// (k + 1/2) / 10^P, which the division puts on the double nearest the half,
// and its neighbours two steps either way, for every P and k of every length
// up to the fast-path limit.
TEST(NumberTextVersusReference, HalvesAndNeighbours) {
    std::mt19937_64 rng(24);
    ReferenceCheck check;
    auto check_around = [&check](double h, int decimals) {
        double below = h;
        double above = h;
        check(h, {decimals});
        check(-h, {decimals});
        for (int step = 0; step < 2; ++step) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, kMax);
            check(below, {decimals});
            check(above, {decimals});
        }
    };
    for (int decimals = 1; decimals <= max_text_decimals; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        for (std::uint64_t k = 0; k < 2000; ++k) {
            check_around((static_cast<double>(k) + 0.5) / scale, decimals);
        }
        for (int i = 0; i < static_cast<int>(test_iterations(4000)); ++i) {
            // k of 1 to 15 digits: k reaches the hand-over to the exact path
            // at 10^15, and k + 1/2 stays exact.
            std::uint64_t limit = 10;
            for (int d = 0; d < i % 15; ++d) limit *= 10;
            const std::uint64_t k = rng() % limit;
            check_around((static_cast<double>(k) + 0.5) / scale, decimals);
        }
    }
}

// Doubles whose expansion has exactly 18 significant digits ending in 5:
// odd * 2^-k with odd * 5^k of 18 digits.  They tie at the 17-digit step.
TEST(NumberTextVersusReference, SeventeenDigitTies) {
    std::mt19937_64 rng(25);
    ReferenceCheck check;
    std::uint64_t pow5 = 25;
    for (int k = 2; k <= 25; ++k, pow5 *= 5) {
        // odd * 5^k in [10^17, 10^18), odd below 2^53.
        const std::uint64_t low = (100000000000000000ULL + pow5 - 1) / pow5;
        std::uint64_t high = 1000000000000000000ULL / pow5 + 1;  // exclusive
        if (high > (std::uint64_t{1} << 53)) high = std::uint64_t{1} << 53;
        for (int i = 0; i < static_cast<int>(test_iterations(200)); ++i) {
            const std::uint64_t odd = (low + rng() % (high - low)) | 1;
            if (odd >= high) continue;
            const double x = std::ldexp(static_cast<double>(odd), -k);
            check(i % 2 == 0 ? x : -x, {1, 2, 3, 4, 5, 6, 7, 8, 9});
        }
    }
}

}  // namespace
