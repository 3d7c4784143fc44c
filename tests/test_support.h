// Small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

// Long randomised runs are opt-in: TERVALEN_LONG_TESTS=1 multiplies the
// number of generated cases.
inline long long test_iterations(long long normal) {
    const char* env = std::getenv("TERVALEN_LONG_TESTS");
    return env != nullptr && *env != '\0' && *env != '0' ? normal * 100 : normal;
}

inline std::uint64_t bits_of(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A random ten-column field text: mostly digits, signs, full stops and
// blanks, now and then any byte at all.
inline std::string random_field_text(std::mt19937_64& rng) {
    static const char common[] = "0123456789012345678901234567890123456789  ..--";
    std::string text(10, ' ');
    const int style = static_cast<int>(rng() % 4);
    for (char& c : text) {
        const std::uint64_t r = rng();
        if (style == 0 && r % 16 == 0) {
            c = static_cast<char>(r >> 8);  // any byte, zero and high bytes included
        } else if (style == 1 && r % 3 == 0) {
            c = ' ';
        } else {
            c = common[(r >> 8) % (sizeof common - 1)];
        }
    }
    return text;
}

// A field text in the very form the output gives a number with `decimals`
// decimals, right-aligned in ten columns; now and then with one character
// changed, so that texts just outside that form come up as well (leading
// zeros, a sign on zero, a stray blank, sign or full stop), or all blanks.
inline std::string output_form_field(std::mt19937_64& rng, int decimals) {
    const int whole_digits = 1 + static_cast<int>(rng() % (8 - decimals));
    const bool all_zeros = rng() % 8 == 0;
    std::string text(10, ' ');
    int col = 9;
    for (int i = 0; i < decimals; ++i) text[col--] = all_zeros ? '0' : '0' + rng() % 10;
    text[col--] = '.';
    for (int i = 0; i < whole_digits; ++i) text[col--] = all_zeros ? '0' : '0' + rng() % 10;
    if (whole_digits > 1 && text[col + 1] == '0' && rng() % 4 != 0) text[col + 1] = '1';
    if (rng() % 3 == 0) text[col] = '-';
    if (rng() % 3 == 0) text[rng() % 10] = " 0-.+x"[rng() % 6];
    if (rng() % 10 == 0) text.assign(10, ' ');
    return text;
}
