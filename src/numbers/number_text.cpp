#include "numbers/number_text.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numbers/proof_bounds.h"
#include "numbers/units_text.h"

namespace {

using units_text::digit_count;
using units_text::pow10;
using units_text::write_digits_backwards;
using units_text::write_scaled;

// ---------------------------------------------------------------------------
// Tables

// pow5[s] = 5^s for s <= 27; 5^27 = 7450580596923828125 < 2^63.
constexpr std::array<std::uint64_t, 28> pow5 = [] {
    std::array<std::uint64_t, 28> t{};
    t[0] = 1;
    for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * 5;
    return t;
}();

// ---------------------------------------------------------------------------
// Integer text (the usual case is units_text::write_scaled)

// The text for the value n * 10^zeros / 10^decimals, for any decimals in
// 1..max_text_decimals; used by the exact path, where zeros can reach 301.
std::size_t write_scaled_zeros(std::uint64_t n, int zeros, int decimals, bool minus, char* out) {
    const int nd = digit_count(n);
    // Digits of n * 10^zeros, left-padded with zeros to at least one integer
    // digit.  At most 17 + 301 (see the exact path) or decimals + 1 digits.
    int total = nd + zeros;
    if (total < decimals + 1) total = decimals + 1;
    char digits[max_number_text];
    std::memset(digits, '0', static_cast<std::size_t>(total));
    write_digits_backwards(n, digits + total - zeros);

    const int whole = total - decimals;
    char* p = out;
    *p = '-';
    p += minus;
    std::memcpy(p, digits, static_cast<std::size_t>(whole));
    p += whole;
    *p++ = '.';
    std::memcpy(p, digits + whole, static_cast<std::size_t>(decimals));
    p += decimals;
    return static_cast<std::size_t>(p - out);
}

std::size_t write_zero(int decimals, char* out) {
    out[0] = '0';
    out[1] = '.';
    std::memset(out + 2, '0', static_cast<std::size_t>(decimals));
    return static_cast<std::size_t>(2 + decimals);
}

// ---------------------------------------------------------------------------
// Binary form

// |x| = m * 2^e with m < 2^53 (m includes the hidden bit for normal values).
struct binary_form {
    std::uint64_t m;
    int e;
};

binary_form decompose(double a) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
    const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    // Bias 1023 plus the 52 fraction bits: a normal value is
    // (2^52 + frac) * 2^(field - 1075), a subnormal one frac * 2^-1074.
    if (field == 0) return {frac, -1074};
    return {frac | (std::uint64_t{1} << 52), field - 1075};
}

// ---------------------------------------------------------------------------
// Exact decimal expansion in a fixed-size big integer

// Limbs hold base-10^9 digits, least significant first.
constexpr std::uint32_t limb_base = 1000000000;

// Largest integer the expansion builds: m * 5^1074 < 2^53 * 5^1074, whose
// log10 is 53 * 0.30103 + 1074 * 0.69897 = 766.6, so at most 767 digits; an
// integer m * 2^e stays below 2^1025 < 10^309 (e <= 972, the exponent field
// of non-finite values included).  767 digits fill 86 limbs of nine.
constexpr int max_limbs = 86;

struct big_decimal {
    std::uint32_t limb[max_limbs];
    int size;
};

// Multiplies by f <= 2^33.  Each step computes limb * f + carry with
// limb <= 10^9 - 1 and carry < f (true initially, and then
// (limb * f + carry) / 10^9 < (10^9 * f) / 10^9 = f), so the sum stays below
// 10^9 * 2^33 < 8.6e18 < 2^64.
void multiply_small(big_decimal& big, std::uint64_t f) {
    std::uint64_t carry = 0;
    for (int i = 0; i < big.size; ++i) {
        const std::uint64_t cur = big.limb[i] * f + carry;
        big.limb[i] = static_cast<std::uint32_t>(cur % limb_base);
        carry = cur / limb_base;
    }
    while (carry != 0) {
        assert(big.size < max_limbs);
        big.limb[big.size++] = static_cast<std::uint32_t>(carry % limb_base);
        carry /= limb_base;
    }
}

// Fills big with m * 2^e (e >= 0) or m * 5^-e (e < 0) and returns the number
// of fraction digits: 0 or -e, since m * 2^e = m * 5^-e / 10^-e.
int expand(binary_form b, big_decimal& big) {
    // Trailing zero bits of m (nonzero) would only lengthen the product by
    // 5^-e; moving them into e keeps the value.
    const int shift = std::countr_zero(b.m);
    b.m >>= shift;
    b.e += shift;
    big.size = 0;
    for (std::uint64_t m = b.m; m != 0; m /= limb_base) {
        big.limb[big.size++] = static_cast<std::uint32_t>(m % limb_base);
    }
    if (b.e >= 0) {
        for (int left = b.e; left > 0; left -= 33) {
            multiply_small(big, std::uint64_t{1} << (left < 33 ? left : 33));
        }
        return 0;
    }
    // 5^14 = 6103515625 is the largest power of five not above 2^33.
    int left = -b.e;
    for (; left >= 14; left -= 14) multiply_small(big, pow5[14]);
    if (left > 0) multiply_small(big, pow5[left]);
    return -b.e;
}

// The first 18 significant digits of a nonzero big (zero-padded if it has
// fewer) as an integer below 10^18, and the total digit count of big.
struct leading {
    std::uint64_t digits18;
    int digit_count;
};

leading leading_digits(const big_decimal& big) {
    int i = big.size - 1;
    std::uint64_t acc = big.limb[i];
    int have = digit_count(acc);
    const int total = have + 9 * i;
    while (have < 18 && --i >= 0) {
        const int take = 18 - have < 9 ? 18 - have : 9;
        acc = acc * pow10[take] + big.limb[i] / pow10[9 - take];
        have += take;
    }
    return {acc * pow10[18 - have], total};
}

// ---------------------------------------------------------------------------
// Fast path

// GCC's 128-bit integer; __extension__ keeps -Wpedantic quiet about it.
__extension__ using uint128 = unsigned __int128;

// Smallest y = fl(|x| * 10^P) that goes to the exact path.  It keeps y below
// 2^50 (about 1.126e15), which the near-half margin below relies on, and
// keeps every integer in reach exact in a double and in 64 bits.
constexpr double fast_limit = 1e15;
static_assert(fast_limit < 0x1p50 && 1e9 < 0x1p53);

// Decides whether R(|x|) * 10^P >= n + 1/2, R being the rounding to 17
// significant digits, without the big integer.  Write H = (n + 1/2) / 10^P
// = M * 10^-(P+1) with M = 10n + 5 of L <= 16 digits (n < 10^15).  M ends in
// 5, so H is no power of ten and lies on the 17-digit grid of its decade,
// whose step is u = 10^(L - P - 18).  R rounds half up and is monotone, so
// R(a) >= H exactly when a >= H - u/2 (an a outside H's decade lies below
// 10^E <= H - u or at or above 10^(E+1) > H, and both sides agree).  Now
// H - u/2 = K * 10^-s with K = M * 10^(18-L) - 5 < 10^18 < 2^60 and
// s = P + 19 - L in [4, 27], and with a = m * 2^e the test reads
// m * 5^s * 2^(e+s) >= K, where A = m * 5^s < 2^53 * 2^63 fits 128 bits.
namespace half_bounds {
// n < 10^15: M = 10n + 5 has L <= 16 digits, K < 10^18 < 2^60, and s lies
// in [4, 27] for 1 to max_text_decimals decimals; 5^27 < 2^63 is in the
// table, and A = m * 5^s < 2^53 * 2^63 = 2^116.
static_assert(pow10[18] < (std::uint64_t{1} << 60));
constexpr int least_s = 1 + 19 - 16, most_s = max_text_decimals + 19 - 1;
static_assert(least_s == 4 && most_s == 27 && most_s < static_cast<int>(pow5.size()));
static_assert(pow5[most_s] < (std::uint64_t{1} << 63));
}  // namespace half_bounds
bool rounds_up_at_half(binary_form b, std::uint64_t n, int decimals) {
    const std::uint64_t big_m = 10 * n + 5;
    const int len = digit_count(big_m);
    const std::uint64_t k = big_m * pow10[18 - len] - 5;
    const int s = decimals + 19 - len;
    const uint128 a = static_cast<uint128>(b.m) * pow5[s];
    const int shift = b.e + s;
    if (shift >= 0) {
        // A >= 1 and K < 2^60: a shift of 60 or more always wins, and below
        // that A < K < 2^60 shifted stays under 2^120.
        if (a >= k || shift >= 60) return true;
        return (a << shift) >= k;
    }
    // A >= K * 2^-shift exactly when floor(A / 2^-shift) >= K, the right side
    // being a multiple of 2^-shift; A < 2^116, so a shift past 116 leaves 0.
    if (-shift >= 117) return false;
    return (a >> -shift) >= k;
}

// The fast path's rare branch: y = fl(|x| * 10^P) lies within 2^-52 * y of
// n + 1/2.  Kept out of line so that the common branch needs no stack frame.
template <int P>
[[gnu::noinline]] std::uint64_t rounds_up_near_half(double x, std::int64_t n) {
    return rounds_up_at_half(decompose(std::fabs(x)), static_cast<std::uint64_t>(n), P) ? 1 : 0;
}

// Rounds |x| at P decimals by the rule and stores it as a count of 10^-P
// units; false when |x| * 10^P is beyond the fast path's reach.
template <int P>
bool round_fast(double x, std::uint64_t* units) {
    constexpr double scale = static_cast<double>(pow10[P]);  // exact, 10^9 < 2^53
    const double y = std::fabs(x) * scale;
    // Also sends infinite and NaN products away.
    if (!(y < fast_limit)) return false;

    // n = floor(y) and f = y - n are exact: y < 2^53, and n <= y < 2n when
    // n >= 1 (Sterbenz), f = y when n = 0.
    const std::int64_t n = static_cast<std::int64_t>(y);
    const double f = y - static_cast<double>(n);
    // The rule's result is the nearest integer to T' = R(a) * 10^P (halves up)
    // with R the 17-digit rounding.  With t = a * 10^P exactly:
    //   |y - t|  <= 2^-53 * y              (one rounding to nearest; for a
    //                                       subnormal y an absolute 2^-1075,
    //                                       where y is far from any half),
    //   |T' - t| <= 10^P * 10^(E-16) / 2 <= 5e-17 * t   (10^E <= a).
    // So |T' - y| < 1.62e-16 * y < 2^-52 * y.  The nearest half-integer to y
    // is n + 1/2; when it is farther than 2^-52 * y, T' and y round alike.
    // f - 0.5 is exact for f in [0.25, 1) (Sterbenz); below 0.25 its size
    // stays above 0.25 > 2^-52 * y (y < 2^50), so the test never errs.
    // Otherwise T' lies within 2 * 2^-52 * y < 1/2 of n + 1/2 and rounds to
    // n or n + 1, which rounds_up_near_half decides.
    static_assert(5e-17 / (1 - proof_bounds::unit_roundoff) + proof_bounds::unit_roundoff <
                      1.62e-16 &&
                  1.62e-16 < 0x1p-52);
    static_assert(0x1p-52 * 0x1p50 <= 0.25 && 2 * 0x1p-52 * 0x1p50 <= 0.5);  // y < 2^50
    const double off_half = f - 0.5;
    if (!(std::fabs(off_half) > y * 0x1p-52)) {
        *units = static_cast<std::uint64_t>(n) + rounds_up_near_half<P>(x, n);
    } else {
        *units = static_cast<std::uint64_t>(n) + (off_half > 0 ? 1 : 0);
    }
    return true;
}

// Zero of either sign arrives at the writers with units = 0 and, as
// -0.0 < 0 is false, without a sign.
template <int P>
std::size_t write_fast(double x, char* out) {
    std::uint64_t units;
    if (!round_fast<P>(x, &units)) return write_number_text_exact(x, P, out);
    return write_scaled<P>(units, x < 0, out);
}

// The text of x right-aligned in `width`, by way of a whole text; out of
// line so that the fast field writer needs no stack frame.
[[gnu::noinline]] std::size_t write_field_from_text(double x, int decimals, std::size_t width,
                                                    bool exact, char* out) {
    char text[max_number_text];
    const std::size_t length =
        exact ? write_number_text_exact(x, decimals, text) : write_number_text(x, decimals, text);
    const std::size_t pad = units_text::padding(width, length);
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text, length);
    return pad + length;
}

// The text of x right-aligned in `width`, its blanks written in one store
// where the width allows.
template <int P>
std::size_t write_fast_field(double x, std::size_t width, char* out) {
    std::uint64_t units;
    if (!round_fast<P>(x, &units)) return write_field_from_text(x, P, width, true, out);
    return units_text::write_scaled_field<P>(units, x < 0, width, out);
}

}  // namespace

std::size_t write_number_text_exact(double x, int decimals, char* out) {
    assert(decimals > 0 && decimals <= max_text_decimals);
    if (x == 0) return write_zero(decimals, out);
    const bool minus = x < 0;

    big_decimal big;
    const int fraction_digits = expand(decompose(std::fabs(x)), big);
    const leading lead = leading_digits(big);

    // First rounding: 17 significant digits, the 18th deciding (a remainder
    // of half a unit or more is exactly an 18th digit of 5 or more).
    std::uint64_t sig = lead.digits18 / 10 + (lead.digits18 % 10 >= 5 ? 1 : 0);
    // Decimal exponent of the leading digit.
    int exp10 = lead.digit_count - 1 - fraction_digits;
    if (sig == pow10[17]) {  // 99..9 carried into a new leading digit
        sig = pow10[16];
        ++exp10;
    }

    // sig * 10^(exp10 - 16) scaled by 10^decimals is sig * 10^place.
    const int place = exp10 - 16 + decimals;
    if (place >= 0) return write_scaled_zeros(sig, place, decimals, minus, out);

    // Second rounding: drop `cut` digits, the first dropped one deciding.
    // sig < 10^17, so a cut of 18 or more leaves zero with a dropped 0.
    const int cut = -place;
    std::uint64_t rounded = 0;
    if (cut <= 17) {
        rounded = sig / pow10[cut] + ((sig / pow10[cut - 1]) % 10 >= 5 ? 1 : 0);
    }
    return write_scaled_zeros(rounded, 0, decimals, minus, out);
}

bool reaches_half_above(double x, std::uint64_t units, int decimals) {
    assert(x != 0 && decimals > 0 && decimals <= max_text_decimals && units < pow10[15]);
    return rounds_up_at_half(decompose(std::fabs(x)), units, decimals);
}

std::size_t write_number_text(double x, int decimals, char* out) {
    switch (decimals) {
        case 1:
            return write_fast<1>(x, out);
        case 2:
            return write_fast<2>(x, out);
        case 3:
            return write_fast<3>(x, out);
        case 4:
            return write_fast<4>(x, out);
        case 5:
            return write_fast<5>(x, out);
        case 6:
            return write_fast<6>(x, out);
        case 7:
            return write_fast<7>(x, out);
        case 8:
            return write_fast<8>(x, out);
        default:
            assert(decimals == 9);
            return write_fast<9>(x, out);
    }
}

std::size_t write_number_field(double x, int decimals, int width, char* out) {
    const std::size_t w = static_cast<std::size_t>(width);
    switch (decimals) {
        case 2:
            return write_fast_field<2>(x, w, out);
        case 3:
            return write_fast_field<3>(x, w, out);
        default:
            return write_field_from_text(x, decimals, w, false, out);
    }
}
