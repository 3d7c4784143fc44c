// Generated ten-column field texts, for the tests, the benchmarks and the
// source generator (make_source) alike.  Each generator writes the ten columns
// of one field at `out`; the std::string forms are for the tests.  All draw
// from std::mt19937_64 with plain modulo, so a seed gives the same texts on
// every platform.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace field_texts {

constexpr int columns = 10;

inline int pick(std::mt19937_64& rng, int n) {
    return static_cast<int>(rng() % static_cast<std::uint64_t>(n));
}

// Writes text right-aligned in the ten columns at out, blanks in front;
// a longer text keeps its last ten characters.
inline void put_right_aligned(const char* text, int length, char* out) {
    if (length > columns) {
        text += length - columns;
        length = columns;
    }
    std::memset(out, ' ', columns - length);
    std::memcpy(out + columns - length, text, length);
}

// A decimal number as a writer of fixed-width exports gives it: `decimals`
// fraction digits (0 for a plain integer without a full stop), a whole part
// of `whole_digits` digits without leading zeros (at least "0"), a minus
// sign in front when `minus`.  Returns the length written to text (room for
// 24 characters).
inline int decimal_text(std::mt19937_64& rng, int whole_digits, int decimals, bool minus,
                        char* text) {
    int n = 0;
    if (minus) text[n++] = '-';
    if (whole_digits == 0) text[n++] = '0';
    for (int i = 0; i < whole_digits; ++i) {
        text[n++] = static_cast<char>((i == 0 ? '1' + pick(rng, 9) : '0' + pick(rng, 10)));
    }
    if (decimals > 0) text[n++] = '.';
    for (int i = 0; i < decimals; ++i) text[n++] = static_cast<char>('0' + pick(rng, 10));
    return n;
}

// A field in the very form the output writes a number with `decimals`
// decimals: at most four whole digits, a minus sign one time in five (or
// always, or never, when `sign` is -1 or 1), blank one time in fifty.
// Returns whether the value is below zero.
inline bool put_output_form_field(std::mt19937_64& rng, int decimals, int sign, char* out) {
    if (pick(rng, 50) == 0) {
        std::memset(out, ' ', columns);
        return false;
    }
    const bool minus = sign < 0 || (sign == 0 && pick(rng, 5) == 0);
    char text[24];
    const int n = decimal_text(rng, pick(rng, 5), decimals, minus, text);
    put_right_aligned(text, n, out);
    // "-0.00" is not a form the output writes; such a field is not negative.
    bool nonzero = false;
    for (int i = 0; i < n; ++i) nonzero = nonzero || (text[i] >= '1' && text[i] <= '9');
    if (minus && !nonzero) text[0] = ' ', put_right_aligned(text, n, out);
    return minus && nonzero;
}

// A field of mixed precision: 0 to 4 decimals (0 a plain integer), below
// zero when `minus`, magnitude spread evenly over the decades from 10 to
// 100000; fewer decimals where the text would not fit ten columns.
inline void put_mixed_field(std::mt19937_64& rng, bool minus, char* out) {
    const int whole_digits = 2 + pick(rng, 4);  // 10 .. 99999
    int decimals = pick(rng, 5);
    const int room = columns - whole_digits - (minus ? 1 : 0) - 1;
    if (decimals > room) decimals = room;
    char text[24];
    put_right_aligned(text, decimal_text(rng, whole_digits, decimals, minus, text), out);
}

// A field as careless writers and hand edits leave them, all of it read by
// the tolerant rules: grouping commas, inner blanks, a trailing minus sign,
// a plus sign, left alignment, a second full stop, leading zeros, or blank.
// `minus` says whether the value read is below zero (a blank field is not).
inline void put_messy_field(std::mt19937_64& rng, bool minus, char* out) {
    char text[24];
    int n = decimal_text(rng, 1 + pick(rng, 5), pick(rng, 4), false, text);
    const int style = pick(rng, 9);
    if (style == 0) {  // a grouping comma or an inner blank in the whole part
        const char* stop = static_cast<const char*>(std::memchr(text, '.', n));
        const int whole = stop != nullptr ? static_cast<int>(stop - text) : n;
        if (whole > 3 && n < columns - 1) {
            std::memmove(text + whole - 2, text + whole - 3, n - (whole - 3));
            text[whole - 3] = pick(rng, 2) ? ',' : ' ';
            ++n;
        }
    } else if (style == 1 && n < columns - 1) {  // leading zeros
        std::memmove(text + 1, text, n++);
        text[0] = '0';
    } else if (style == 2 && n < columns - 1) {  // a second full stop
        text[n++] = '.';
    }
    std::memset(out, ' ', columns);
    if (n > columns - 1) n = columns - 1;
    const bool trailing_minus = style == 3;
    const bool left_aligned = style == 4;
    const bool plus = style == 5 && !minus;
    if (style == 6 && !minus) return;  // blank
    char* at = left_aligned ? out : out + columns - n - (minus && trailing_minus ? 1 : 0);
    if (minus && !trailing_minus) {
        if (left_aligned || at > out) *(left_aligned ? at++ : at - 1) = '-';
    }
    if (plus && at > out) at[-1] = '+';
    std::memcpy(at, text, n);
    if (minus && trailing_minus) at[n] = '-';
}

// A random ten-column field text: mostly digits, signs, full stops and
// blanks, now and then any byte at all.
inline std::string random_field_text(std::mt19937_64& rng) {
    static const char common[] = "0123456789012345678901234567890123456789  ..--";
    std::string text(columns, ' ');
    const int style = pick(rng, 4);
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
    std::string text(columns, ' ');
    int col = columns - 1;
    for (int i = 0; i < decimals; ++i) text[col--] = all_zeros ? '0' : '0' + rng() % 10;
    text[col--] = '.';
    for (int i = 0; i < whole_digits; ++i) text[col--] = all_zeros ? '0' : '0' + rng() % 10;
    if (whole_digits > 1 && text[col + 1] == '0' && rng() % 4 != 0) text[col + 1] = '1';
    if (rng() % 3 == 0) text[col] = '-';
    if (rng() % 3 == 0) text[rng() % columns] = " 0-.+x"[rng() % 6];
    if (rng() % 10 == 0) text.assign(columns, ' ');
    return text;
}

// A field text that lands on or next to a rounding half at 2 or 3 decimals:
// digits, a full stop, `decimals` digits, then 5 and maybe a digit or two
// more, right-aligned, sometimes negative.
inline std::string near_half_field(std::mt19937_64& rng) {
    const int decimals = 2 + pick(rng, 2);
    std::string text = std::to_string(rng() % 100000) + ".";
    for (int i = 0; i < decimals; ++i) text += static_cast<char>('0' + rng() % 10);
    text += "5";
    const int tail = pick(rng, 4);
    if (tail == 1) text += "0";
    if (tail == 2) text += static_cast<char>('0' + rng() % 10);
    if (tail == 3) text.back() = '4', text += "9";
    if (rng() % 3 == 0) text = "-" + text;
    std::string field(columns, ' ');
    put_right_aligned(text.data(), static_cast<int>(text.size()), field.data());
    return field;
}

// String forms of the column writers.
inline std::string mixed_field(std::mt19937_64& rng) {
    std::string field(columns, ' ');
    put_mixed_field(rng, pick(rng, 5) < 2, field.data());
    return field;
}

inline std::string messy_field(std::mt19937_64& rng) {
    std::string field(columns, ' ');
    put_messy_field(rng, pick(rng, 5) < 2, field.data());
    return field;
}

// A text the placement takes, or one just outside it: an optional minus
// sign, a whole part (now and then "0" or with a leading zero), and
// decimals whose digits past the P-th (P = `decimals`) are set on a knife
// edge of the rounding: exactly a half (5, 50, 500), one unit below or
// above it, or zeros; the kept digits are often 9s, so that the carry runs
// through them, the full stop and the whole part.  Placed anywhere in the
// ten columns.
inline std::string knife_edge_field(std::mt19937_64& rng, int decimals) {
    std::string text;
    if (pick(rng, 3) == 0) text += '-';
    const int whole = 1 + pick(rng, 6);
    const bool nines = pick(rng, 3) == 0;
    for (int i = 0; i < whole; ++i) {
        const char lead = i == 0 && pick(rng, 8) != 0 ? '1' + pick(rng, 9) : '0' + pick(rng, 10);
        text += nines ? '9' : lead;
    }
    const int room = 10 - static_cast<int>(text.size()) - 1;
    if (room <= 0 || pick(rng, 8) == 0) return std::string(10 - text.size(), ' ') + text;
    text += '.';
    const int kept = pick(rng, 8) == 0 ? pick(rng, decimals + 1) : decimals;
    for (int i = 0; i < kept && i < room; ++i) text += nines ? '9' : '0' + pick(rng, 10);
    const int dropped = room - kept;
    if (dropped > 0 && kept == decimals) {
        std::string rest(1 + pick(rng, dropped), '0');
        switch (pick(rng, 4)) {
            case 0:  // exactly the half
                rest[0] = '5';
                break;
            case 1:  // one unit below it
                rest.assign(rest.size(), '9');
                rest[0] = '4';
                break;
            case 2:  // one unit above it
                rest[0] = '5';
                rest.back() = rest.size() > 1 ? '1' : '6';
                break;
            default:  // any digits
                for (char& c : rest) c = '0' + pick(rng, 10);
        }
        text += rest;
    }
    std::string field(10, ' ');
    const int at = pick(rng, 11 - static_cast<int>(text.size()));
    field.replace(at, text.size(), text);
    return field;
}

// A field of any of the families above, the output form with either
// precision included.
inline std::string any_field(std::mt19937_64& rng) {
    switch (pick(rng, 6)) {
        case 0:
            return output_form_field(rng, 2 + pick(rng, 2));
        case 1:
            return mixed_field(rng);
        case 2:
            return messy_field(rng);
        case 3:
            return near_half_field(rng);
        default:
            return random_field_text(rng);
    }
}

}  // namespace field_texts
