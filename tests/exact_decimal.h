// A slow, plainly exact model of the number text, for tests.  Everything is
// done on decimal digit strings with schoolbook arithmetic: the exact decimal
// expansion of the double, then the rounding to 17 significant digits, then
// the rounding at the wanted number of decimals.
#pragma once

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace exact_decimal {

// A nonnegative decimal: the digits of an integer and how many of them stand
// after the decimal point.  value = digits * 10^-fraction_digits.
struct Decimal {
    std::string digits;
    int fraction_digits = 0;
};

// digits * factor, for factor <= 2^32 (digit * factor + carry < 2^64).
inline std::string multiply(const std::string& digits, std::uint64_t factor) {
    std::string result(digits.size(), '0');
    std::uint64_t carry = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
        const std::uint64_t cur = static_cast<std::uint64_t>(digits[i] - '0') * factor + carry;
        result[i] = static_cast<char>('0' + cur % 10);
        carry = cur / 10;
    }
    for (; carry != 0; carry /= 10)
        result.insert(result.begin(), static_cast<char>('0' + carry % 10));
    return result;
}

// d / 2^times (times <= 32) by one long division of d * 10^times, which
// 2^times divides (10^times / 2^times = 5^times), so that `times` more
// fraction digits hold the quotient exactly.
inline Decimal halve(const Decimal& d, int times) {
    const std::uint64_t divisor = std::uint64_t{1} << times;
    std::string padded = d.digits + std::string(static_cast<std::size_t>(times), '0');
    std::string quotient;
    std::uint64_t remainder = 0;
    for (char c : padded) {
        remainder = remainder * 10 + static_cast<std::uint64_t>(c - '0');
        quotient.push_back(static_cast<char>('0' + remainder / divisor));
        remainder %= divisor;
    }
    // 10^times / 2^times = 5^times is an integer, so nothing is left over.
    if (remainder != 0) throw std::logic_error("inexact halving");
    return {quotient, d.fraction_digits + times};
}

// The exact value of |x| for finite x, straight from its bits.
inline Decimal expand(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t{1} << 63);
    const int exponent_field = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (exponent_field != 0) {
        mantissa += std::uint64_t{1} << 52;
        exponent = exponent_field - 1075;
    }
    Decimal d{std::to_string(mantissa), 0};
    while (exponent > 0) {
        const int step = exponent < 32 ? exponent : 32;
        d.digits = multiply(d.digits, std::uint64_t{1} << step);
        exponent -= step;
    }
    while (exponent < 0) {
        const int step = -exponent < 32 ? -exponent : 32;
        d = halve(d, step);
        exponent += step;
    }
    return d;
}

// Writes d with exactly `decimals` fraction digits, which must be at least
// d's own: integer digits without leading zeros ("0" if none), '.', decimals.
inline std::string plain_text(const Decimal& d, int decimals) {
    const std::size_t places = static_cast<std::size_t>(decimals);
    std::string digits =
        d.digits + std::string(static_cast<std::size_t>(decimals - d.fraction_digits), '0');
    if (digits.size() < places + 1) digits.insert(0, places + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - places);
    whole.erase(0, whole.find_first_not_of('0'));
    if (whole.empty()) whole = "0";
    return whole + "." + digits.substr(digits.size() - places);
}

// Adds one unit in the last place of a digit string; a carry out of the
// first digit adds a new leading '1'.
inline std::string add_one_in_last_place(std::string digits) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) return "1" + digits;
    ++digits[i - 1];
    return digits;
}

// Keeps the first `keep` digits, rounding half up on the first dropped one.
// The caller guarantees keep < digits.size().
inline Decimal cut_half_up(const Decimal& d, std::size_t keep) {
    const std::size_t dropped = d.digits.size() - keep;
    const bool up = d.digits[keep] >= '5';
    std::string kept = d.digits.substr(0, keep);
    if (up) kept = add_one_in_last_place(kept);
    return {kept, d.fraction_digits - static_cast<int>(dropped)};
}

// |x| rounded to 17 significant digits, half up, trailing zeros dropped; x
// is nonzero.
inline Decimal round_to_17_digits(Decimal d) {
    d.digits.erase(0, d.digits.find_first_not_of('0'));
    if (d.digits.size() > 17) d = cut_half_up(d, 17);
    while (d.fraction_digits > 0 && d.digits.back() == '0') {
        d.digits.pop_back();
        --d.fraction_digits;
    }
    return d;
}

// d rounded at `decimals` places, half up, as plain text without sign.
inline std::string round_at_decimals(Decimal d, int decimals) {
    // Pad with zeros on the right to one digit past the last kept place and
    // on the left to one integer digit, then cut that one digit off.
    if (d.fraction_digits < decimals + 1) {
        d.digits.append(static_cast<std::size_t>(decimals + 1 - d.fraction_digits), '0');
        d.fraction_digits = decimals + 1;
    }
    const std::size_t wanted = static_cast<std::size_t>(d.fraction_digits) + 1;
    if (d.digits.size() < wanted) d.digits.insert(0, wanted - d.digits.size(), '0');
    d = cut_half_up(d, d.digits.size() - static_cast<std::size_t>(d.fraction_digits - decimals));
    return plain_text(d, decimals);
}

// The number text of a value given by its sign and exact expansion.
inline std::string number_text(bool minus, const Decimal& exact, int decimals) {
    if (exact.digits.find_first_not_of('0') == std::string::npos) {
        return plain_text({"0", 0}, decimals);
    }
    std::string text = minus ? "-" : "";
    text += round_at_decimals(round_to_17_digits(exact), decimals);
    return text;
}

// The number text of a finite x with `decimals` decimals.
inline std::string number_text(double x, int decimals) {
    return number_text(x < 0, expand(x), decimals);
}

}  // namespace exact_decimal
