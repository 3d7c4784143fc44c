// Text of a count of units of 10^-P: the digits of an integer written as a
// fixed-point number with P decimals.  Shared by the number text, which
// rounds a double to such a count, and the decimal path, which reads the
// count off a field's digits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {
namespace units_text {

// pow10[k] = 10^k; 10^19 is the largest power of ten below 2^64.
inline constexpr std::array<std::uint64_t, 20> pow10 = [] {
    std::array<std::uint64_t, 20> t{};
    t[0] = 1;
    for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * 10;
    return t;
}();

// digit_pairs[2 * v], digit_pairs[2 * v + 1] are the two digits of v < 100.
inline constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> t{};
    for (int v = 0; v < 100; ++v) {
        t[2 * v] = static_cast<char>('0' + v / 10);
        t[2 * v + 1] = static_cast<char>('0' + v % 10);
    }
    return t;
}();

// ---------------------------------------------------------------------------
// Integer text

// Number of decimal digits of v, 1 for v = 0.  b = bit length of v|1 puts v
// in [2^(b-1), 2^b); t = floor(b * 1233 / 4096) equals floor(b * log10 2) for
// every b <= 64 (1233 / 4096 = 0.3010254 lies 4.6e-6 below log10 2, so the
// error stays under 3e-4, and no b * log10 2 with b <= 64 has a fractional
// part that small).  Then 10^(t-1) < v < 10^(t+1), so v has t or t+1 digits
// and one comparison with 10^t decides.
// floor(b * log10 2) for bit lengths b up to 64, as a multiplication.
constexpr int digits_of_bit_length(int b) {
    return (b * 1233) >> 12;
}
constexpr bool digit_count_estimate_holds() {
    // For each bit length b: 10^(t-1) < 2^(b-1) and 2^b <= 10^(t+1).
    __extension__ using uint128 = unsigned __int128;
    for (int b = 1; b <= 64; ++b) {
        const int t = digits_of_bit_length(b);
        const uint128 low = uint128{1} << (b - 1), high = uint128{1} << b;
        const uint128 below = t == 0 ? 0 : pow10[t - 1];
        const uint128 above = t + 1 < static_cast<int>(pow10.size()) ? uint128{pow10[t + 1]}
                                                                     : uint128{pow10[19]} * 10;
        if (!(below < low && high <= above)) return false;
    }
    return true;
}
static_assert(digit_count_estimate_holds());
[[gnu::always_inline]] inline int digit_count(std::uint64_t v) {
    v |= 1;  // 0 and 1 both have one digit; v|1 never crosses a power of ten
    const int b = 64 - std::countl_zero(v);
    const int t = digits_of_bit_length(b);
    return t + (v >= pow10[t] ? 1 : 0);
}

// Writes the digits of v so that the last one lands at end[-1]; the caller
// has reserved digit_count(v) characters before end.
[[gnu::always_inline]] inline void write_digits_backwards(std::uint64_t v, char* end) {
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, &digit_pairs[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        std::memcpy(end - 2, &digit_pairs[2 * v], 2);
    } else {
        end[-1] = static_cast<char>('0' + v);
    }
}

// Writes "[-]I.F" for the value n / 10^P: I is n / 10^P without leading
// zeros ("0" when it is zero) and F is n % 10^P on exactly P digits.  With P
// a constant the divisions become multiplications and the fraction loop
// unrolls.
template <int P>
[[gnu::always_inline]] inline std::size_t write_scaled(std::uint64_t n, bool minus, char* out) {
    constexpr std::uint64_t scale = pow10[P];
    std::uint64_t whole = n / scale;
    std::uint32_t frac = static_cast<std::uint32_t>(n % scale);
    char* p = out;
    *p = '-';
    p += minus;
    p += digit_count(whole);
    write_digits_backwards(whole, p);
    *p = '.';
    char* end = p + 1 + P;
    char* q = end;
    for (int i = 0; i < P / 2; ++i) {
        q -= 2;
        std::memcpy(q, &digit_pairs[2 * (frac % 100)], 2);
        frac /= 100;
    }
    if constexpr (P % 2 == 1) q[-1] = static_cast<char>('0' + frac);
    return static_cast<std::size_t>(end - out);
}

// Blanks in front of a text of `length` characters in a field of `width`.
inline std::size_t padding(std::size_t width, std::size_t length) {
    return width > length ? width - length : 0;
}

// The text of n / 10^P, minus sign in front when `minus`, right-aligned in
// `width`, its blanks written in one store where the width allows.  out has
// room for max(width, 16) + the text's length characters.  Returns the
// characters written.
template <int P>
[[gnu::always_inline]] inline std::size_t write_scaled_field(std::uint64_t n, bool minus,
                                                             std::size_t width, char* out) {
    const std::size_t length = minus + digit_count(n / pow10[P]) + 1 + P;
    const std::size_t pad = padding(width, length);
    if (width <= 16) {
        std::memcpy(out, "                ", 16);  // one store instead of a call
    } else {
        std::memset(out, ' ', pad);
    }
    return pad + write_scaled<P>(n, minus, out + pad);
}

}  // namespace units_text

}  // namespace TERVALEN_ISA_NAMESPACE
