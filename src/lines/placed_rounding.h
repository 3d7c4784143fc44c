// The rounding of placed texts: which fields round up, found for all five
// fields at once, and one added in the last place of a placed text.
#pragma once

#include <cstdint>

#include "lines/placement_masks.h"
#include "records/column_layout.h"
#include "records/column_masks.h"
#include "simd/simd.h"

namespace placed_line {
inline namespace TERVALEN_ISA_NAMESPACE {

// The rounding of every field at once.  Where a field's text has more than
// P decimals, its first dropped digit stands P + 1 columns after the full
// stop, inside the text: a digit when the field is placed (a minus sign or
// another full stop after the first full stop keeps the field from being
// placed).  The field rounds up when that digit is 5 or more; when it is 5,
// the dropped digits may be exactly a half, and the field goes to
// write_field_otherwise, which tells.
[[gnu::always_inline]] inline void add_rounding(const char* columns, placement_masks& pm) {
    const placement_constants& k = masks_in_memory_on_aarch64(placement_constant_values);
    const std::uint64_t dropped = ((pm.separators & k.stops_with_a_dropped_column_2) << 3 |
                                   (pm.separators & k.stops_with_a_dropped_column_3) << 4) &
                                  pm.text;
    const rounding_digits r = rounding_digits_of(columns, dropped);
    pm.round_up = r.five_up;
    pm.in_the_way |= r.five;
}
// Adds one in the last place of the placed text that starts at `first` and
// ends at `last`, a digit: trailing 9s become 0s, the full stop is passed
// over.  Returns false, when every digit is a 9 (the text would grow) or
// the carry reaches the minus sign, having changed only bytes of this text.
inline bool add_one_in_last_place(char* first, char* last) {
    char* q = last;
    for (; q > first && (*q == '9' || *q == '.'); --q) {
        if (*q == '9') *q = '0';
    }
    if (*q < '0' || *q == '9') return false;
    ++*q;
    return true;
}

// The first digit the placement drops, in the column P + 1 after the full
// stop (after the text, when there is none).  It decides the rounding
// when the text has more than P decimals, which is when it is among them;
// read in any case (a column from 0 to 68, inside the record's bytes), so
// that the rounding takes no branch.
template <int P>
[[gnu::always_inline]] inline char first_dropped(const char* columns, std::uint64_t separator) {
    return columns[separator + P + 1];
}

// One in the last place added to the placed text of a field that ends at
// out + W - 1 and starts at `first`, when `round_up`: the last digit is
// raised at once, nine times in ten all there is to it; a 9 carries.
// Returns false when the carry would make the text grow (or meet a minus
// sign): the caller then writes the field another way.
template <int W>
[[gnu::always_inline]] inline bool round_placed_text(bool round_up, char* first, char* out) {
    // Added in memory, where the text was just stored, rather than taken
    // out of the vector it was stored from.
    char* last = out + W - 1;
    asm("" : "+r"(last));
    // An addition of 0 or 1, which the compiler is kept from turning into
    // a branch on round_up.
    unsigned char one = round_up;
    asm("" : "+r"(one));
    *last = static_cast<char>(*last + one);
    if (*last <= '9') [[likely]] {
        return true;
    }
    *last = '0';
    return add_one_in_last_place(first, last - 1);
}

}  // namespace TERVALEN_ISA_NAMESPACE
}  // namespace placed_line
