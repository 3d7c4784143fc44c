// Arithmetic for the static_asserts that check the bounds the numeric
// proofs rest on, each beside its proof.  Every bound below errs on the
// safe side: a check that passes here holds for the exact reals.
#pragma once

#include <bit>
#include <cstdint>

namespace proof_bounds {

// GCC's 128-bit integer; __extension__ keeps -Wpedantic quiet about it.
__extension__ using uint128 = unsigned __int128;

// The unit roundoff of a double, u = 2^-53: a rounding to nearest moves a
// value by at most u times its size.
inline constexpr double unit_roundoff = 0x1p-53;

// An upper bound on (1 + u)^n - 1, the relative error of n roundings in a
// row: n u / (1 - n u) for n u < 1 (each factor (1 + u) is at most
// 1 / (1 - u), and (1 - u)^n >= 1 - n u).  The quotient is taken with a
// margin of one more u, which covers its own two roundings.
constexpr double roundings(int n) {
    const double nu = n * unit_roundoff;
    return nu / (1 - nu) * (1 + 4 * unit_roundoff);
}

// Whether the double d lies within u of p / q: |d - p / q| <= 2^-53 p / q,
// checked exactly in integers, with d = m * 2^-s a normal double of
// 0 < s <= 64 (a value from 2^-12 to below 2^52, as 0.1 is).
constexpr bool within_one_rounding(double d, std::uint64_t p, std::uint64_t q) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    const int s = 1075 - static_cast<int>(bits >> 52);
    if (s <= 0 || s > 64) return false;
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    // |m q - p 2^s| 2^53 <= p 2^s, the difference being an integer.
    const uint128 mq = static_cast<uint128>(m) * q;
    const uint128 p2s = static_cast<uint128>(p) << s;
    const uint128 diff = mq > p2s ? mq - p2s : p2s - mq;
    return diff <= (p2s >> 53);
}

}  // namespace proof_bounds
