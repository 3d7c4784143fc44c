// The columns of a record sorted by what they hold, one bit per column, so
// that the record code can test all five fields at once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "records/column_layout.h"
#include "simd/byte_vectors.h"
#include "simd/constants_in_memory.h"
#include "simd/simd.h"

static_assert(record_window == 64, "one bit per column of a 64-bit mask");

// Bit c of each mask stands for column c of the record window.  Bytes are
// taken as signed, as the scanner takes them: 0x80 and above are never
// digits.  The line feeds are for the record loop, which finds a record's
// line end in the same window (records_in_place.h); the fields pass them
// over.
struct column_masks {
    std::uint64_t digits, zeros, separators, minus_signs, blanks, line_feeds;
};

// The masks a number's text is read from: those of column_masks but the
// blanks and line feeds.  The placement passes these four, with every other
// column taken as a blank.
struct text_masks {
    std::uint64_t digits, zeros, separators, minus_signs;
};

// The masks of one field's ten columns, bit i for its column i.
struct field_masks {
    unsigned digits;
    unsigned zeros;
    unsigned separators;
    unsigned minus_signs;
};

inline namespace TERVALEN_ISA_NAMESPACE {

// The ten bits of a mask that belong to the field starting at first_column,
// bit 0 for its first column.
[[gnu::always_inline]] inline unsigned field_bits(std::uint64_t mask, int first_column) {
    return static_cast<unsigned>(mask >> first_column) & ((1u << field_columns) - 1);
}

// The masks of the field starting at first_column, from column_masks or
// text_masks.
template <class Masks>
[[gnu::always_inline]] inline field_masks masks_of_field(const Masks& m, int first_column) {
    return {field_bits(m.digits, first_column), field_bits(m.zeros, first_column),
            field_bits(m.separators, first_column), field_bits(m.minus_signs, first_column)};
}

// The classes of bytes the masks hold, stated once: each member of
// column_masks (or of masks_in_lanes) with the test of a byte that puts its
// bit.  Digits are '0' to '9' as the scanner takes them, signed: bytes from
// 0x80 on are never digits.
template <class Masks, class Each>
[[gnu::always_inline]] inline void for_each_class(Masks& m, Each each) {
    each(m.digits, [](const auto& part) { return bytes::within<'0', '9'>(part); });
    each(m.zeros, [](const auto& part) { return bytes::equal<'0'>(part); });
    each(m.separators, [](const auto& part) { return bytes::equal<'.'>(part); });
    each(m.minus_signs, [](const auto& part) { return bytes::equal<'-'>(part); });
    each(m.blanks, [](const auto& part) { return bytes::equal<' '>(part); });
    each(m.line_feeds, [](const auto& part) { return bytes::equal<'\n'>(part); });
}

// The masks of the 64 columns at `columns`.  Where the layer takes every
// part of a window at once (the vector registers), each class is tested on
// the whole window; where it takes one part at a time (the portable words),
// every class of a part is tested before the next part is read.
[[gnu::always_inline]] inline column_masks classify_columns(const char* columns) {
    const bytes::window w = bytes::load_window(columns);
    column_masks m{};
    if constexpr (bytes::unrolled_parts == bytes::window_parts) {
        for_each_class(m, [&](std::uint64_t& mask, auto test) { mask = bytes::mask_of(w, test); });
    } else {
#pragma GCC unroll bytes::unrolled_parts
        for (int i = 0; i < bytes::window_parts; ++i) {
            const auto part = bytes::part(w, i);
            for_each_class(m, [&](std::uint64_t& mask, auto test) {
                mask |= bytes::bits(test(part)) << (i * bytes::part_bits);
            });
        }
    }
    return m;
}

// Whether a line feed stands among the first `count` columns (at most 8) of
// the window at `columns`, whose line feeds are `line_feeds`.  Where the
// mask is cheap to read (x86-64) it is read off the mask, where only the
// first part's comparison is left to compute; elsewhere those columns are
// tested alone, as one 64-bit word (`line_feeds` may then be anything): a
// byte equal to the line feed leaves a zero byte after the exclusive or,
// which subtracting 1 from every byte turns into one with its top bit set
// and no top bit that was set before.  A borrow out of a zero byte may set
// the top bit of the byte above it, but only above a zero byte: any top bit
// among the first `count` bytes means a line feed among them.
[[gnu::always_inline]] inline bool line_feed_among_first(const char* columns,
                                                         std::uint64_t line_feeds, int count) {
    if constexpr (bytes::line_feeds_in_mask) {
        (void)columns;
        return (line_feeds & ((std::uint64_t{1} << count) - 1)) != 0;
    } else {
        (void)line_feeds;
        constexpr std::uint64_t ones = 0x0101010101010101;
        std::uint64_t x;
        std::memcpy(&x, columns, sizeof x);
        x ^= ones * '\n';
        const std::uint64_t top_bits = (x - ones) & ~x & ones * 0x80;
        return (top_bits & ((std::uint64_t{1} << (8 * count)) - 1)) != 0;
    }
}

// The masks of several windows at once, one window's in each 64-bit lane:
// as many lanes as a vector register of this kernel holds, for the check of
// several records in one step (verbatim_line.h); and whether a line feed
// stands among the first `in_front` columns of any of the windows.
using bytes::mask_lanes;
using bytes::windows_at_once;

template <class Lanes>
[[gnu::always_inline]] inline std::uint64_t lane(const Lanes& v, int i) {
    return v[i];
}
[[gnu::always_inline]] inline std::uint64_t lane(std::uint64_t v, int) {
    return v;
}

struct masks_in_lanes {
    mask_lanes digits, zeros, separators, minus_signs, blanks, line_feeds;
    bool line_feed_in_front;
};

// Each class tested on every window, the masks put in lanes as the
// instruction set puts them.
[[gnu::always_inline]] inline masks_in_lanes classify_in_lanes(const char* first,
                                                               std::size_t stride, int in_front) {
    masks_in_lanes m;
    m.line_feed_in_front = false;
    bytes::window w[windows_at_once];
    for (int i = 0; i < windows_at_once; ++i) w[i] = bytes::load_window(first + i * stride);
    for_each_class(m, [&](mask_lanes& mask, auto test) { mask = bytes::test_in_lanes(w, test); });
    for (int i = 0; i < windows_at_once; ++i) {
        m.line_feed_in_front |=
            line_feed_among_first(first + i * stride, lane(m.line_feeds, i), in_front);
    }
    return m;
}

// The digits that decide a rounding: among the columns `candidates`, those
// whose byte is 5 to 9 and those whose byte is 5.  Only the candidates' bits
// count; a candidate is a column known to hold a digit.
struct rounding_digits {
    std::uint64_t five_up, five;
};

// A whole window's tests where they are cheap, else column by column over
// the candidates alone, which are few.
[[gnu::always_inline]] inline rounding_digits rounding_digits_of(const char* columns,
                                                                 std::uint64_t candidates) {
    if constexpr (bytes::window_tests_are_cheap) {
        const bytes::window w = bytes::load_window(columns);
        const auto five_up = [](const auto& part) { return bytes::above<'4'>(part); };
        const auto five = [](const auto& part) { return bytes::equal<'5'>(part); };
        return {bytes::mask_of(w, five_up) & candidates, bytes::mask_of(w, five) & candidates};
    } else {
        rounding_digits r{0, 0};
        for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
            const std::uint64_t bit = c & (~c + 1);
            const char ch = columns[std::countr_zero(c)];
            if (ch >= '5') r.five_up |= bit;
            if (ch == '5') r.five |= bit;
        }
        return r;
    }
}

}  // namespace TERVALEN_ISA_NAMESPACE
