// The columns of a record sorted by what they hold, one bit per column, so
// that the record code can test all five fields at once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "column_layout.h"
#include "simd.h"

#if TERVALEN_SIMD_SSE2
#include <immintrin.h>
#endif
#if TERVALEN_SIMD_NEON
#include <arm_neon.h>
#endif

static_assert(record_window == 64, "one bit per column of a 64-bit mask");

// Bit c of each mask stands for column c of the record window.  Bytes are
// taken as signed, as the scanner takes them: 0x80 and above are never
// digits.  The line feeds are for the record loop, which finds a record's
// line end in the same window (records_in_place.h); the fields pass them
// over.
struct column_masks {
    std::uint64_t digits, zeros, separators, minus_signs, blanks, line_feeds;
};

// The masks of one field's ten columns, bit i for its column i.
struct field_masks {
    unsigned digits;
    unsigned zeros;
    unsigned separators;
    unsigned minus_signs;
    unsigned others;  // neither blank nor digit nor full stop
};

// The object `constants` refers to, its value hidden from the compiler, so
// that its members are read from memory where they are used: as operands of
// the instructions that use them on x86-64, by one load each on aarch64.
// Told the values, the compiler builds each 64-bit or vector constant from
// immediates at every use in a loop that needs many of them, one to four
// instructions apiece.
template <class T>
[[gnu::always_inline]] inline const T& constants_in_memory(const T& constants) {
    const T* p = &constants;
    asm("" : "+r"(p));
    return *p;
}

inline namespace TERVALEN_ISA_NAMESPACE {

// The ten bits of a mask that belong to the field starting at first_column,
// bit 0 for its first column.
[[gnu::always_inline]] inline unsigned field_bits(std::uint64_t mask, int first_column) {
    return static_cast<unsigned>(mask >> first_column) & ((1u << field_columns) - 1);
}

// The columns that are neither blank nor digit nor full stop.
[[gnu::always_inline]] inline std::uint64_t other_columns(const column_masks& m) {
    return ~(m.digits | m.separators | m.blanks);
}

// The masks of the field starting at first_column; `others` are
// other_columns(m), found once for all fields.
[[gnu::always_inline]] inline field_masks masks_of_field(const column_masks& m,
                                                         std::uint64_t others, int first_column) {
    return {field_bits(m.digits, first_column), field_bits(m.zeros, first_column),
            field_bits(m.separators, first_column), field_bits(m.minus_signs, first_column),
            field_bits(others, first_column)};
}

#if TERVALEN_SIMD_AVX512
// One 64-byte load, one comparison per mask straight into a mask register.
// The digits are the bytes that lie 0 to 9 above '0' unsigned: bytes below
// '0', 0x80 and above included, wrap to 0xD0 or more.
[[gnu::always_inline]] inline column_masks classify_columns(const char* columns) {
    const __m512i v = _mm512_loadu_si512(columns);
    const auto equal_to = [v](char c) { return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c)); };
    column_masks m;
    m.digits =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    m.zeros = equal_to('0');
    m.separators = equal_to('.');
    m.minus_signs = equal_to('-');
    m.blanks = equal_to(' ');
    m.line_feeds = equal_to('\n');
    return m;
}
#elif TERVALEN_SIMD_AVX2
// Columns 0-31 and 32-63 of one comparison as one mask.
[[gnu::always_inline]] inline std::uint64_t mask_of(__m256i low, __m256i high) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32;
}

namespace avx2_columns {

// The comparison constants, one 32-byte vector each, read from memory as
// operands of the comparisons (constants_in_memory).
struct alignas(32) byte_vector {
    char byte[32];
};
constexpr byte_vector splat(char c) {
    byte_vector v{};
    for (char& b : v.byte) b = c;
    return v;
}
enum {
    below_digits,
    above_digits,
    zero,
    separator,
    minus,
    blank,
    line_feed,
    four,
    five,
    constant_count
};
alignas(32) inline constexpr byte_vector avx2_constants[constant_count] = {
    splat('0' - 1), splat('9'),  splat('0'), splat('.'), splat('-'),
    splat(' '),     splat('\n'), splat('4'), splat('5'),
};

}  // namespace avx2_columns

// The same comparisons on columns 0-31 and 32-63, as one mask.  The
// constants are reached through one pointer for each half, so that every
// comparison reads its own from memory rather than from a register loaded
// for both.
[[gnu::always_inline]] inline column_masks classify_columns(const char* columns) {
    __m256i low, high;
    std::memcpy(&low, columns, sizeof low);
    std::memcpy(&high, columns + sizeof low, sizeof high);
    using namespace avx2_columns;
    const auto* k_low = reinterpret_cast<const __m256i*>(  // aligned: one per vector
        constants_in_memory(avx2_constants));
    const auto* k_high = reinterpret_cast<const __m256i*>(constants_in_memory(avx2_constants));
    const auto equal_to = [&](int c) {
        return mask_of(_mm256_cmpeq_epi8(low, k_low[c]), _mm256_cmpeq_epi8(high, k_high[c]));
    };
    // Digits: above '0' - 1 and not above '9'.
    const auto digits = [](__m256i v, const __m256i* k) {
        return _mm256_andnot_si256(_mm256_cmpgt_epi8(v, k[above_digits]),
                                   _mm256_cmpgt_epi8(v, k[below_digits]));
    };
    column_masks m;
    m.digits = mask_of(digits(low, k_low), digits(high, k_high));
    m.zeros = equal_to(zero);
    m.separators = equal_to(separator);
    m.minus_signs = equal_to(minus);
    m.blanks = equal_to(blank);
    m.line_feeds = equal_to(line_feed);
    return m;
}
#elif TERVALEN_SIMD_SSE2
// Columns 0-15, 16-31, 32-47 and 48-63 of one comparison as one mask.
[[gnu::always_inline]] inline std::uint64_t mask_of(__m128i a, __m128i b, __m128i c, __m128i d) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
}

// Sixteen columns at a time; the comparisons are signed, so bytes from 0x80
// on are below '0' and never digits.
[[gnu::always_inline]] inline column_masks classify_columns(const char* columns) {
    const auto* at = reinterpret_cast<const __m128i*>(columns);
    const __m128i block[4] = {_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2),
                              _mm_loadu_si128(at + 3)};
    const auto masks = [&](auto test) {
        return mask_of(test(block[0]), test(block[1]), test(block[2]), test(block[3]));
    };
    const auto equal_to = [](char c) {
        return [c](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    };
    column_masks m;
    m.digits = masks([](__m128i v) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                             _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    });
    m.zeros = masks(equal_to('0'));
    m.separators = masks(equal_to('.'));
    m.minus_signs = masks(equal_to('-'));
    m.blanks = masks(equal_to(' '));
    m.line_feeds = masks(equal_to('\n'));
    return m;
}
#elif TERVALEN_SIMD_NEON
// NEON has no byte-to-bit move: a comparison leaves 0xFF or 0 in each byte.
// The 64 columns are loaded de-interleaved (one LD4): block j holds columns
// 4i + j, i = 0 to 15.  For the comparisons c0 to c3 of the four blocks,
// shifts right with inserts keep, in each byte i, first the top bit of c1
// over c0 shifted by one, the same for c3 over c2, then those two over each
// other, and last that byte's top four bits over themselves: bits 7 to 4
// and 3 to 0 both hold c3 c2 c1 c0 of columns 4i + 3 down to 4i.  A
// narrowing shift right by four of each pair of bytes 2k, 2k + 1 keeps the
// top nibble of byte 2k (columns 8k to 8k + 3) below the low nibble of
// byte 2k + 1 (columns 8k + 4 to 8k + 7): eight bytes, columns 0 to 63 in
// order, one bit each.
namespace neon_columns {

[[gnu::always_inline]] inline std::uint64_t mask_of(uint8x16_t c0, uint8x16_t c1, uint8x16_t c2,
                                                    uint8x16_t c3) {
    const uint8x16_t t = vsriq_n_u8(vsriq_n_u8(c3, c2, 1), vsriq_n_u8(c1, c0, 1), 2);
    const uint8x16_t both = vsriq_n_u8(t, t, 4);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
}

// The four de-interleaved blocks of the 64 columns at `columns`.
[[gnu::always_inline]] inline uint8x16x4_t load_window(const char* columns) {
    return vld4q_u8(reinterpret_cast<const std::uint8_t*>(columns));
}

}  // namespace neon_columns

// The digits are the bytes that lie 0 to 9 above '0' unsigned: bytes below
// '0', 0x80 and above included, wrap to 0xD0 or more.
[[gnu::always_inline]] inline column_masks classify_columns(const char* columns) {
    using namespace neon_columns;
    const uint8x16x4_t block = load_window(columns);
    const auto mask = [&](auto test) {
        return mask_of(test(block.val[0]), test(block.val[1]), test(block.val[2]),
                       test(block.val[3]));
    };
    const auto equal_to = [](char c) {
        return [c](uint8x16_t v) { return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c))); };
    };
    column_masks m;
    m.digits =
        mask([](uint8x16_t v) { return vcltq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(10)); });
    m.zeros = mask(equal_to('0'));
    m.separators = mask(equal_to('.'));
    m.minus_signs = mask(equal_to('-'));
    m.blanks = mask(equal_to(' '));
    m.line_feeds = mask(equal_to('\n'));
    return m;
}
#else
// Eight columns at a time in a 64-bit word, column i of the eight in byte i
// (bits 8i to 8i + 7, whatever the byte order of the processor).  A test
// leaves the top bit of each byte that passes it and no other bit; one
// multiplication gathers the eight top bits into eight bits.
namespace byte_words {

inline constexpr std::uint64_t ones = 0x0101010101010101, low_bits = 0x7F7F7F7F7F7F7F7F;

// The top bit of each byte of x that is zero: its low seven bits plus 0x7F
// reach the top bit exactly when one of them is set, without a carry out
// of the byte, and its own top bit is taken in too.
constexpr std::uint64_t zero_bytes(std::uint64_t x) {
    return ~(((x & low_bits) + low_bits) | x | low_bits);
}

constexpr std::uint64_t bytes_equal(std::uint64_t x, unsigned char c) {
    return zero_bytes(x ^ (ones * c));
}

// The top bit of each byte from '0' to '9', signed: a byte below 0x80 is
// at least '0' when adding 0x80 - '0' to it sets its top bit, and above
// '9' when adding 0x80 - '9' - 1 does; no sum leaves the byte.
constexpr std::uint64_t digit_bytes(std::uint64_t x) {
    const std::uint64_t low = x & low_bits;
    const std::uint64_t at_least_zero = low + ones * (0x80 - '0');
    const std::uint64_t above_nine = low + ones * (0x80 - '9' - 1);
    return at_least_zero & ~above_nine & ~x & ~low_bits;
}

// Bit i set when byte i's top bit is: the top bits moved down to bit 8i,
// times the sum of 2^(7k + 7), put bit 8i at bit 56 + i through k = 7 - i;
// every other product lands below bit 56 on a bit of its own, or at bit 64
// or beyond.
constexpr unsigned top_bits(std::uint64_t marks) {
    return static_cast<unsigned>(((marks >> 7) * 0x0102040810204080) >> 56);
}

// The eight columns at `columns` as such a word.
[[gnu::always_inline]] inline std::uint64_t load_word(const char* columns) {
    std::uint64_t x;
    std::memcpy(&x, columns, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

}  // namespace byte_words

// Word by word, eight columns at a time.
inline column_masks classify_columns(const char* columns) {
    using namespace byte_words;
    column_masks m{};
    for (unsigned w = 0; w < record_window / 8; ++w) {
        const std::uint64_t x = load_word(columns + 8 * w);
        const auto put = [w](std::uint64_t& mask, std::uint64_t marks) {
            mask |= std::uint64_t{top_bits(marks)} << (8 * w);
        };
        put(m.digits, digit_bytes(x));
        put(m.zeros, bytes_equal(x, '0'));
        put(m.separators, bytes_equal(x, '.'));
        put(m.minus_signs, bytes_equal(x, '-'));
        put(m.blanks, bytes_equal(x, ' '));
        put(m.line_feeds, bytes_equal(x, '\n'));
    }
    return m;
}
#endif

// Whether a line feed stands among the first `count` columns (at most 8) of
// the window at `columns`, whose line feeds are `line_feeds`.  The x86-64
// kernels read it off the mask, where only the first block's comparison is
// left to compute; the others test those columns alone, as one 64-bit word
// (their `line_feeds` may be anything): a byte equal to the line feed leaves
// a zero byte after the exclusive or, which subtracting 1 from every byte
// turns into one with its top bit set and no top bit that was set before.
// A borrow out of a zero byte may set the top bit of the byte above it, but
// only above a zero byte: any top bit among the first `count` bytes means a
// line feed among them.
[[gnu::always_inline]] inline bool line_feed_among_first(const char* columns,
                                                         std::uint64_t line_feeds, int count) {
#if TERVALEN_SIMD_SSE2
    (void)columns;
    return (line_feeds & ((std::uint64_t{1} << count) - 1)) != 0;
#else
    (void)line_feeds;
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t x;
    std::memcpy(&x, columns, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    x ^= ones * '\n';
    const std::uint64_t top_bits = (x - ones) & ~x & ones * 0x80;
    return (top_bits & ((std::uint64_t{1} << (8 * count)) - 1)) != 0;
#endif
}

// The masks of several windows at once, one window's in each 64-bit lane:
// as many lanes as a vector register of this kernel holds, for the check of
// several records in one step (verbatim_line.h); and whether a line feed
// stands among the first `in_front` columns of any of the windows.
#if TERVALEN_SIMD_AVX2
using mask_lanes = std::uint64_t __attribute__((vector_size(32)));
#elif TERVALEN_SIMD_NEON
using mask_lanes = std::uint64_t __attribute__((vector_size(16)));
#else
using mask_lanes = std::uint64_t;
#endif
inline constexpr int windows_at_once = sizeof(mask_lanes) / sizeof(std::uint64_t);

template <class Lanes>
[[gnu::always_inline]] inline std::uint64_t lane(const Lanes& v, int i) {
    return v[i];
}
[[gnu::always_inline]] inline std::uint64_t lane(std::uint64_t v, int) {
    return v;
}

struct masks_in_lanes {
    mask_lanes digits, zeros, separators, minus_signs, blanks;
    bool line_feed_in_front;
};

#if TERVALEN_SIMD_NEON
// Two windows' narrowing shifts into the two halves of one register.
[[gnu::always_inline]] inline masks_in_lanes classify_in_lanes(const char* first,
                                                               std::size_t stride, int in_front) {
    using namespace neon_columns;
    const uint8x16x4_t a = load_window(first), b = load_window(first + stride);
    const auto in_lanes = [&](auto test) {
        const auto both = [&](const uint8x16x4_t& w) {
            const uint8x16_t t = vsriq_n_u8(vsriq_n_u8(test(w.val[3]), test(w.val[2]), 1),
                                            vsriq_n_u8(test(w.val[1]), test(w.val[0]), 1), 2);
            return vreinterpretq_u16_u8(vsriq_n_u8(t, t, 4));
        };
        const uint8x16_t pair = vshrn_high_n_u16(vshrn_n_u16(both(a), 4), both(b), 4);
        return reinterpret_cast<mask_lanes>(vreinterpretq_u64_u8(pair));
    };
    const auto equal_to = [](char c) {
        return [c](uint8x16_t v) { return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c))); };
    };
    masks_in_lanes m;
    m.digits = in_lanes(
        [](uint8x16_t v) { return vcltq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(10)); });
    m.zeros = in_lanes(equal_to('0'));
    m.separators = in_lanes(equal_to('.'));
    m.minus_signs = in_lanes(equal_to('-'));
    m.blanks = in_lanes(equal_to(' '));
    m.line_feed_in_front = line_feed_among_first(first, 0, in_front) |
                           line_feed_among_first(first + stride, 0, in_front);
    return m;
}
#else
// One window at a time.
template <class Lanes>
[[gnu::always_inline]] inline void set_lane(Lanes& v, int i, std::uint64_t x) {
    v[i] = x;
}
[[gnu::always_inline]] inline void set_lane(std::uint64_t& v, int, std::uint64_t x) {
    v = x;
}
[[gnu::always_inline]] inline masks_in_lanes classify_in_lanes(const char* first,
                                                               std::size_t stride, int in_front) {
    masks_in_lanes m;
    m.line_feed_in_front = false;
    for (int i = 0; i < windows_at_once; ++i) {
        const column_masks w = classify_columns(first + i * stride);
        set_lane(m.digits, i, w.digits);
        set_lane(m.zeros, i, w.zeros);
        set_lane(m.separators, i, w.separators);
        set_lane(m.minus_signs, i, w.minus_signs);
        set_lane(m.blanks, i, w.blanks);
        m.line_feed_in_front |= line_feed_among_first(first + i * stride, w.line_feeds, in_front);
    }
    return m;
}
#endif

// The digits that decide a rounding: among the columns `candidates`, those
// whose byte is 5 to 9 and those whose byte is 5.  Only the candidates' bits
// count; a candidate is a column known to hold a digit.
struct rounding_digits {
    std::uint64_t five_up, five;
};

#if TERVALEN_SIMD_AVX512
[[gnu::always_inline]] inline rounding_digits rounding_digits_of(const char* columns,
                                                                 std::uint64_t candidates) {
    const __m512i v = _mm512_loadu_si512(columns);
    return {_mm512_cmpgt_epi8_mask(v, _mm512_set1_epi8('4')) & candidates,
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('5')) & candidates};
}
#elif TERVALEN_SIMD_AVX2
[[gnu::always_inline]] inline rounding_digits rounding_digits_of(const char* columns,
                                                                 std::uint64_t candidates) {
    __m256i low, high;
    std::memcpy(&low, columns, sizeof low);
    std::memcpy(&high, columns + sizeof low, sizeof high);
    using namespace avx2_columns;
    const auto* k = reinterpret_cast<const __m256i*>(constants_in_memory(avx2_constants));
    return {
        mask_of(_mm256_cmpgt_epi8(low, k[four]), _mm256_cmpgt_epi8(high, k[four])) & candidates,
        mask_of(_mm256_cmpeq_epi8(low, k[five]), _mm256_cmpeq_epi8(high, k[five])) & candidates};
}
#elif TERVALEN_SIMD_SSE2
[[gnu::always_inline]] inline rounding_digits rounding_digits_of(const char* columns,
                                                                 std::uint64_t candidates) {
    const auto* at = reinterpret_cast<const __m128i*>(columns);
    const __m128i block[4] = {_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2),
                              _mm_loadu_si128(at + 3)};
    const __m128i four = _mm_set1_epi8('4'), five = _mm_set1_epi8('5');
    return {mask_of(_mm_cmpgt_epi8(block[0], four), _mm_cmpgt_epi8(block[1], four),
                    _mm_cmpgt_epi8(block[2], four), _mm_cmpgt_epi8(block[3], four)) &
                candidates,
            mask_of(_mm_cmpeq_epi8(block[0], five), _mm_cmpeq_epi8(block[1], five),
                    _mm_cmpeq_epi8(block[2], five), _mm_cmpeq_epi8(block[3], five)) &
                candidates};
}
#elif TERVALEN_SIMD_NEON
[[gnu::always_inline]] inline rounding_digits rounding_digits_of(const char* columns,
                                                                 std::uint64_t candidates) {
    using namespace neon_columns;
    const uint8x16x4_t block = load_window(columns);
    const uint8x16_t four = vdupq_n_u8('4'), five = vdupq_n_u8('5');
    const auto mask = [&](auto test) {
        return mask_of(test(block.val[0]), test(block.val[1]), test(block.val[2]),
                       test(block.val[3]));
    };
    return {mask([&](uint8x16_t v) { return vcgtq_u8(v, four); }) & candidates,
            mask([&](uint8x16_t v) { return vceqq_u8(v, five); }) & candidates};
}
#else
// Column by column over the candidates alone, which are few.
inline rounding_digits rounding_digits_of(const char* columns, std::uint64_t candidates) {
    rounding_digits r{0, 0};
    for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
        const std::uint64_t bit = c & (~c + 1);
        const char ch = columns[std::countr_zero(c)];
        if (ch >= '5') r.five_up |= bit;
        if (ch == '5') r.five |= bit;
    }
    return r;
}
#endif

}  // namespace TERVALEN_ISA_NAMESPACE
