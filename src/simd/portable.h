// The byte primitives in plain C++: eight columns at a time in a 64-bit
// word, column i of the eight in byte i (bits 8i to 8i + 7).  A test leaves
// the top bit of each byte that passes it and no other bit; one
// multiplication gathers the eight top bits into eight bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {
namespace bytes {

inline constexpr std::uint64_t ones = 0x0101010101010101, low_bits = 0x7F7F7F7F7F7F7F7F;

inline constexpr int window_parts = 8, part_bits = 8;
// The parts a loop over them takes at once: all of them, but on the
// portable words, whose unrolled tests outgrow the registers.
inline constexpr int unrolled_parts = 1;
// The words are read one at a time, where a part is taken.
struct window {
    const char* columns;
};

[[gnu::always_inline]] inline window load_window(const char* columns) {
    return {columns};
}
[[gnu::always_inline]] inline std::uint64_t part(const window& w, int i) {
    std::uint64_t x;
    std::memcpy(&x, w.columns + 8 * i, sizeof x);
    return x;
}

// The top bit of each byte of x that is zero: its low seven bits plus 0x7F
// reach the top bit exactly when one of them is set, without a carry out
// of the byte, and its own top bit is taken in too.
constexpr std::uint64_t zero_bytes(std::uint64_t x) {
    return ~(((x & low_bits) + low_bits) | x | low_bits);
}

template <char c>
constexpr std::uint64_t equal(std::uint64_t x) {
    return zero_bytes(x ^ (ones * static_cast<unsigned char>(c)));
}

// The top bit of each byte from lo to hi, signed: a byte below 0x80 is at
// least lo when adding 0x80 - lo to it sets its top bit, and above hi when
// adding 0x80 - hi - 1 does; no sum leaves the byte.
template <char lo, char hi>
constexpr std::uint64_t within(std::uint64_t x) {
    static_assert(0 < lo && lo <= hi);
    const std::uint64_t low = x & low_bits;
    const std::uint64_t at_least_lo = low + ones * (0x80 - lo);
    const std::uint64_t above_hi = low + ones * (0x80 - hi - 1);
    return at_least_lo & ~above_hi & ~x & ~low_bits;
}

template <char c>
constexpr std::uint64_t above(std::uint64_t x) {
    return within<c + 1, 0x7F>(x);
}

// Bit i set when byte i's top bit is: the top bits moved down to bit 8i,
// times the sum of 2^(7k + 7), put bit 8i at bit 56 + i through k = 7 - i;
// every other product lands below bit 56 on a bit of its own, or at bit 64
// or beyond.
constexpr std::uint64_t bits(std::uint64_t marks) {
    return ((marks >> 7) * 0x0102040810204080) >> 56;
}

using mask_lanes = std::uint64_t;
inline constexpr bool pairs_windows_in_lanes = false;
inline constexpr bool window_tests_are_cheap = false;
inline constexpr bool line_feeds_in_mask = false;

// No block search: memchr alone.
inline constexpr std::ptrdiff_t search_block = 0;
struct search_value {};
inline search_value splat_for_search(char) {
    return {};
}
inline bool block_holds(const char*, search_value) {
    return true;
}

inline constexpr bool has_byte_shuffle = false;
inline void shuffle_or(const char*, const signed char*, const char*, char*) {}

inline constexpr std::size_t move_bytes = 16;

}  // namespace bytes
}  // namespace TERVALEN_ISA_NAMESPACE

#include "simd/window_masks.h"
