// The byte primitives on Advanced SIMD (NEON), the baseline of every aarch64
// processor.  NEON has no byte-to-bit move: a comparison leaves 0xFF or 0 in
// each byte.  The 64 columns are loaded de-interleaved (one LD4): block j
// holds columns 4i + j, i = 0 to 15.  For the comparisons c0 to c3 of the
// four blocks, shifts right with inserts keep, in each byte i, first the top
// bit of c1 over c0 shifted by one, the same for c3 over c2, then those two
// over each other, and last that byte's top four bits over themselves: bits
// 7 to 4 and 3 to 0 both hold c3 c2 c1 c0 of columns 4i + 3 down to 4i.  A
// narrowing shift right by four of each pair of bytes 2k, 2k + 1 keeps the
// top nibble of byte 2k (columns 8k to 8k + 3) below the low nibble of byte
// 2k + 1 (columns 8k + 4 to 8k + 7): eight bytes, columns 0 to 63 in order,
// one bit each.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {
namespace bytes {

inline constexpr int window_parts = 1, part_bits = 64;
inline constexpr int unrolled_parts = window_parts;  // every part at once
using window = uint8x16x4_t;

// The four de-interleaved blocks of the 64 columns at `columns`.
[[gnu::always_inline]] inline window load_window(const char* columns) {
    return vld4q_u8(reinterpret_cast<const std::uint8_t*>(columns));
}
[[gnu::always_inline]] inline const window& part(const window& w, int) {
    return w;
}

// Each block's test.
template <class Test>
[[gnu::always_inline]] inline uint8x16x4_t each_block(const window& w, Test test) {
    return {{test(w.val[0]), test(w.val[1]), test(w.val[2]), test(w.val[3])}};
}
template <char c>
[[gnu::always_inline]] inline uint8x16x4_t equal(const window& w) {
    return each_block(
        w, [](uint8x16_t v) { return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c))); });
}
// The bytes that lie 0 to hi - lo above lo unsigned: bytes below lo, 0x80
// and above included, wrap past them.
template <char lo, char hi>
[[gnu::always_inline]] inline uint8x16x4_t within(const window& w) {
    static_assert(0 < lo && lo <= hi);
    return each_block(w, [](uint8x16_t v) {
        return vcltq_u8(vsubq_u8(v, vdupq_n_u8(lo)), vdupq_n_u8(hi - lo + 1));
    });
}
template <char c>
[[gnu::always_inline]] inline uint8x16x4_t above(const window& w) {
    return each_block(w, [](uint8x16_t v) { return vcgtq_u8(v, vdupq_n_u8(c)); });
}

// The four blocks' marks with the top nibble and the low nibble of each
// byte both holding its four columns' bits.
[[gnu::always_inline]] inline uint16x8_t nibbles(const uint8x16x4_t& c) {
    const uint8x16_t t =
        vsriq_n_u8(vsriq_n_u8(c.val[3], c.val[2], 1), vsriq_n_u8(c.val[1], c.val[0], 1), 2);
    return vreinterpretq_u16_u8(vsriq_n_u8(t, t, 4));
}
[[gnu::always_inline]] inline std::uint64_t bits(const uint8x16x4_t& marks) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(nibbles(marks), 4)), 0);
}

// Two windows' narrowing shifts into the two halves of one register.
using mask_lanes = std::uint64_t __attribute__((vector_size(16)));
inline constexpr bool pairs_windows_in_lanes = true;
template <class Test>
[[gnu::always_inline]] inline mask_lanes paired_masks_in_lanes(const window* w, Test test) {
    const uint8x16_t pair =
        vshrn_high_n_u16(vshrn_n_u16(nibbles(test(w[0])), 4), nibbles(test(w[1])), 4);
    return reinterpret_cast<mask_lanes>(vreinterpretq_u64_u8(pair));
}
inline constexpr bool window_tests_are_cheap = true;
inline constexpr bool line_feeds_in_mask = false;

// A block's compares folded into one 64-bit word by a narrowing shift by
// four of its byte pairs, zero exactly when no byte matched.
inline constexpr std::ptrdiff_t search_block = 128;
using search_value = uint8x16_t;
[[gnu::always_inline]] inline search_value splat_for_search(char value) {
    return vdupq_n_u8(static_cast<std::uint8_t>(value));
}
[[gnu::always_inline]] inline bool block_holds(const char* at, search_value wanted) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(at);
    const uint8x16x4_t low = vld1q_u8_x4(bytes), high = vld1q_u8_x4(bytes + 64);
    const auto equal_to = [&](uint8x16_t v) { return vceqq_u8(v, wanted); };
    const uint8x16_t any =
        vorrq_u8(vorrq_u8(vorrq_u8(equal_to(low.val[0]), equal_to(low.val[1])),
                          vorrq_u8(equal_to(low.val[2]), equal_to(low.val[3]))),
                 vorrq_u8(vorrq_u8(equal_to(high.val[0]), equal_to(high.val[1])),
                          vorrq_u8(equal_to(high.val[2]), equal_to(high.val[3]))));
    const uint8x8_t folded = vshrn_n_u16(vreinterpretq_u16_u8(any), 4);
    return vget_lane_u64(vreinterpret_u64_u8(folded), 0) != 0;
}

// The table lookup gives 0 for every index from 16 on.
inline constexpr bool has_byte_shuffle = true;
[[gnu::always_inline]] inline void shuffle_or(const char* text, const signed char* index,
                                              const char* fill, char* out) {
    const uint8x16_t columns = vld1q_u8(reinterpret_cast<const std::uint8_t*>(text));
    const uint8x16_t i = vld1q_u8(reinterpret_cast<const std::uint8_t*>(index));
    const uint8x16_t f = vld1q_u8(reinterpret_cast<const std::uint8_t*>(fill));
    vst1q_u8(reinterpret_cast<std::uint8_t*>(out), vorrq_u8(vqtbl1q_u8(columns, i), f));
}

inline constexpr std::size_t move_bytes = 16;

}  // namespace bytes
}  // namespace TERVALEN_ISA_NAMESPACE

#include "simd/window_masks.h"
