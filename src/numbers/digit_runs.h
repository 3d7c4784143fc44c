// The integer a field's digit columns spell, for the scanner's whole part and
// for the decimal path.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "records/column_layout.h"
#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {

// Value of the digits in the columns set in `digit_mask` (bit i = column i
// of the ten-column field at text; every set column holds a digit), most
// significant first, read as one decimal integer below 10^10.  A run of at
// most eight contiguous columns, the usual case, is converted in one word:
// the digits are lined up behind leading zeros, then pairs, quads and
// octets are combined in parallel.  Any other mask takes the digits one by
// one.
[[nodiscard, gnu::always_inline]] inline std::uint64_t digits_value(const char* text,
                                                                    unsigned digit_mask) {
    const int first = std::countr_zero(digit_mask | (1u << field_columns));
    const unsigned run = digit_mask >> first;
    const int count = std::countr_zero(run + 1);
    if ((run & (run + 1)) == 0 && count <= 8) {
        if (count == 0) return 0;
        std::uint64_t head;
        std::uint16_t tail;
        std::memcpy(&head, text, sizeof head);
        std::memcpy(&tail, text + sizeof head, sizeof tail);
        const unsigned __int128 columns = head | static_cast<unsigned __int128>(tail) << 64;
        std::uint64_t d = static_cast<std::uint64_t>(columns >> (8 * first));
        d <<= 8 * (8 - count);  // the digits now end in byte 7; zero bytes in front
        const std::uint64_t digit_bytes = ~std::uint64_t{0} << (8 * (8 - count));
        d -= 0x3030303030303030 & digit_bytes;           // '0'-'9' to 0-9, no borrows
        d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FF;    // pairs: at most 99
        d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFF;  // quads: at most 9999
        return (d * 10000 + (d >> 32)) & 0xFFFFFFFF;     // all eight
    }
    std::uint64_t value = 0;
    for (unsigned m = digit_mask; m != 0; m &= m - 1) {
        value = value * 10 + static_cast<unsigned>(text[std::countr_zero(m)] - '0');
    }
    return value;
}

}  // namespace TERVALEN_ISA_NAMESPACE
