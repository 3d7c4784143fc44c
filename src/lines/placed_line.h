// The whole-record decimal path: the output line of a record written by
// placing each field's text where the output puts it (placement.h), the
// record's masks read once for all five fields (placement_masks.h) and the
// rounding found for all of them at once (placed_rounding.h); a field the
// placement does not take is written by the decimal path's field writer
// (decimal_field.h).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lines/placed_rounding.h"
#include "lines/placement.h"
#include "lines/placement_masks.h"
#include "numbers/decimal_field.h"
#include "numbers/exact_half.h"
#include "records/column_layout.h"
#include "records/column_masks.h"
#include "simd/simd.h"

// A field is placed when its ten columns hold, apart from characters the
// scanner passes over (anything but digits, minus signs and full stops: the
// blanks, and plus signs, letters or other bytes around), one run of text,
// or none: an optional minus sign followed by a digit other than zero, a
// whole part of at least one digit without leading zeros (a lone "0"
// aside), and optionally a full stop and k decimals; and when its text fits
// the width.
// With P decimals, L the characters before the full stop (minus sign and
// whole part) and W the field's width, the placed text is
//     W - L - 1 - P blanks, those L characters, a full stop,
//     min(k, P) decimals of the field, P - min(k, P) zeros,
// and, when k > P and the first dropped decimal is 5 or more (the dropped
// digits not exactly a half), one added in the last place, each 9 before
// it turning into 0 and the full stop passed over.
//
// Proof that this is write_decimal_line's text for the field.  Let x be the
// field's decimal value, D its digits read as one integer, t = x * 10^P.
//   1. The decimal path's proof (decimal_field.h) holds for every field:
//      with W the digits before the first full stop and the k digits after
//      it, the other characters passed over, the text is the count of units
//      q = t rounded, halves up, written with the sign of the scanned double,
//      except where the dropped digits are exactly a half: there the double
//      decides, and such a field goes to the field writer, which takes it.
//      A placed field's run holds all its digits, in order, and its only
//      full stop, so W and the decimals are the run's.
//   2. k <= P: q = D * 10^(P-k), whose text is the whole part as the field
//      writes it (no leading zeros, so the same characters), a full stop,
//      the k decimals and P - k zeros.  No full stop (k = 0 with none in the
//      field) gives the same, the full stop written by the placement.
//   3. k > P, first dropped digit below 5: q is the count of the kept
//      digits, whose text is the field's characters up to the P-th decimal.
//      First dropped digit 5 or more and not exactly a half: q is that count
//      plus one.  Adding one to a decimal numeral is the carry above; when
//      every kept digit is a 9 the text would gain a digit in front, and the
//      field goes to the field writer instead.  Otherwise the numeral keeps
//      its length and its whole part still has no leading zero.
//   4. Sign.  The scanned value is below zero exactly when a minus sign
//      stands before the first full stop and D > 0.  A placed field has a
//      minus sign only right before a digit other than zero, so D > 0, the
//      value is below zero and its text, of at least one unit, starts with
//      the sign; without a minus sign there is none.
//   5. Width.  The text has L + 1 + P characters; the number text puts
//      W - (L + 1 + P) blanks in front when that is not negative.  A text
//      wider than its field (only with W = 10) goes to the field writer.
//   6. A field without text (no digit, minus sign or full stop) scans to
//      +0.0, written "0", a full stop and P zeros, right-aligned.
// Every field is written where write_decimal_line writes it, after the text
// of the fields before it, so the line has the same bytes.
//
// The code below differs with the instructions it is compiled for (a kernel
// per instruction set): each version has a name of its own, so that two
// translation units built with different flags never share one.
namespace placed_line {
inline namespace TERVALEN_ISA_NAMESPACE {

// Field `index` when write_field does not place it: a text with leading
// zeros, characters passed over inside it or a minus sign apart from it, a
// rounding on the half, or any other field.  Placed here when its digits
// still form one run around the full stop (the general placement below),
// else written by the decimal path's field writer.  Returns where the next
// field goes.
//
// The general placement.  The scanner reads the digits before the field's
// first full stop as the whole part W and those after it as the fraction,
// and takes the value as below zero when a minus sign stands before the
// first full stop and some digit is not zero; every other character is
// passed over.  So, with kept the columns of the whole digits from the
// first one other than zero on, the first full stop and the digits after
// it: when kept is one run, the field's text is what write_field's proof
// gives for that run as a field of its own (its whole part has no leading
// zero, or is empty, written "0"), with a minus sign in front exactly when
// the field has one before its full stop and a digit other than zero.  A
// run of no whole digit starts at its full stop: the placement of whole = 0
// writes "0" in front of it, as it does for a field without text.  The sign
// stands right before the first character of the whole part ("0" included)
// and fits when whole + 1 characters fit in front of the full stop; the
// field writer takes every field that does not fit, whose digits are not
// one run, or whose rounding carries into a new digit.
//
// Dropped digits of exactly a half: the text is q or q + 1 units of 10^-P,
// q counting the kept digits, as exact_half_rounds_up decides (exact_half.h).
template <int index>
[[gnu::noinline]] char* write_field_otherwise(const char* columns, const text_masks& m, char* out) {
    constexpr field_layout f = record_fields[index];
    constexpr int P = f.decimals, W = f.output_width;
    using s = shape<P, W>;
    constexpr std::uint64_t columns_of_field = columns_of(f);
    const auto by_field_writer = [&] {
        return out + write_decimal_line_field(columns, m, index, out);
    };
    const std::uint64_t digits = m.digits & columns_of_field;
    const std::uint64_t nonzero = digits & ~m.zeros;
    const std::uint64_t separators = m.separators & columns_of_field;
    const std::uint64_t stop = separators & (~separators + 1);          // the first; 0 when none
    const std::uint64_t whole_columns = (stop - 1) & columns_of_field;  // before it, or all
    const std::uint64_t nonzero_whole = nonzero & whole_columns;
    const std::uint64_t lead = nonzero_whole & (~nonzero_whole + 1);
    const std::uint64_t kept =
        (digits & whole_columns & (~lead + 1)) | stop | (digits & ~whole_columns);
    const std::uint64_t after = kept + (kept & (~kept + 1));
    if ((after & kept) != 0) return by_field_writer();  // not one run
    const std::uint64_t first = static_cast<std::uint64_t>(std::countr_zero(kept));
    const std::uint64_t end = static_cast<std::uint64_t>(std::countr_zero(after));
    const std::uint64_t separator = static_cast<std::uint64_t>(std::countr_zero(stop | after));
    const std::uint64_t whole = separator - first;
    const std::uint64_t stop_and_decimals = end - separator;
    const bool negative = ((m.minus_signs & whole_columns) != 0) & (nonzero != 0);
    const std::uint64_t in_front = whole == 0 ? 1 : whole;        // "0" for no whole digit
    if (in_front + negative > s::stop) return by_field_writer();  // too wide
    const char dropped = first_dropped<P>(columns, separator);
    bool round_up = (stop_and_decimals > P + 1) & (dropped >= '5');
    if (round_up && dropped == '5' && ((nonzero & kept) >> (separator + P + 2)) == 0) {
        // Exactly a half: the scanned double decides.
        round_up = exact_half_rounds_up<P>(
            columns + f.first_column, static_cast<unsigned>(digits >> f.first_column),
            static_cast<unsigned>(separators >> f.first_column),
            static_cast<unsigned>(m.minus_signs >> f.first_column) & ((1u << field_columns) - 1));
    }
    place_text<P, W>(columns + first, whole, stop_and_decimals, out);
    char* const sign = out + s::stop - in_front - 1;
    *sign = negative ? '-' : *sign;
    if (!round_placed_text<W>(round_up, sign + 1, out)) return by_field_writer();
    return out + W;
}

// Field `index`: places its text at out and returns where the next field
// goes, or hands the field to write_field_otherwise.
template <int index>
[[gnu::always_inline]] inline char* write_field(const char* columns, const text_masks& m,
                                                const placement_masks& pm, char* out) {
    constexpr field_layout f = record_fields[index];
    constexpr int P = f.decimals, W = f.output_width;
    using s = shape<P, W>;
    constexpr std::uint64_t columns_of_field = columns_of(f);
    const std::uint64_t starts = pm.starts & columns_of_field;
    const std::uint64_t separators = pm.separators & columns_of_field;
    // A blank field has no start: its first column, the column after its
    // text and its full stop all count as 64, so that it takes whole = 0
    // and no full stop, and reads its 16 columns (unused) from column 64.
    // Adding its first column to a run of ones leaves the column after it.
    const std::uint64_t after_text = (pm.text & columns_of_field) + starts;
    const std::uint64_t first = static_cast<std::uint64_t>(std::countr_zero(starts));
    const std::uint64_t end = static_cast<std::uint64_t>(std::countr_zero(after_text));
    // The full stop, or the column after the text when there is none.
    const std::uint64_t separator =
        static_cast<std::uint64_t>(std::countr_zero(separators | after_text));
    const std::uint64_t whole = separator - first;
    const std::uint64_t stop_and_decimals = end - separator;
    const bool round_up = (pm.round_up & columns_of_field) != 0;
    // One run of text at most, nothing in the way (a first dropped digit 5
    // included), one full stop at most and a text that fits: else the field
    // is written another way.  Where every text of the field's ten columns
    // fits, `whole` cannot pass max_whole: the full stop, or the column
    // after the text, is at most ten columns after the text's first one.
    std::uint64_t not_placed = (starts & (starts - 1)) | (separators & (separators - 1)) |
                               (pm.in_the_way & columns_of_field);
    if constexpr (s::max_whole < field_columns) {
        not_placed |= static_cast<std::uint64_t>(whole > s::max_whole);
    }
    if (not_placed != 0) [[unlikely]] {
        return write_field_otherwise<index>(columns, m, out);
    }
    place_text<P, W>(columns + first, whole, stop_and_decimals, out);
    if (!round_placed_text<W>(round_up, out + s::stop - whole, out)) [[unlikely]] {
        // A carry into a new digit: the general placement gives the field
        // writer's text in the end.
        return write_field_otherwise<index>(columns, m, out);
    }
    return out + W;
}

// Writes the output line of the record whose columns are `columns`, CR LF
// included, to out (room for max_output_line bytes) and returns its length:
// the bytes write_decimal_line writes, with the same arguments and the same
// room.  Fields in order: a text wider than its field pushes the rest right.
//
// The masks come as values, those the placement reads: the record loop
// keeps them in registers.
[[nodiscard, gnu::always_inline]] inline std::size_t place_line(
    const char* columns, std::uint64_t digits, std::uint64_t zeros, std::uint64_t separators,
    std::uint64_t minus_signs, char* out) {
    // The placement and the field writer read no blanks: every column of no
    // account is one.  Four masks, not six, stay in memory for the field
    // writer's calls.
    const text_masks masks{digits, zeros, separators, minus_signs};
    placement_masks pm = placement_masks_of(masks);
    add_rounding(columns, pm);
    char* o = out;
    o = write_field<0>(columns, masks, pm, o);
    o = write_field<1>(columns, masks, pm, o);
    o = write_field<2>(columns, masks, pm, o);
    o = write_field<3>(columns, masks, pm, o);
    o = write_field<4>(columns, masks, pm, o);
    o[0] = '\r';
    o[1] = '\n';
    return static_cast<std::size_t>(o + 2 - out);
}

// The same out of line, for the lines the record loop takes one by one.
[[nodiscard, gnu::noinline]] inline std::size_t write_placed_line(const char* columns,
                                                                  const column_masks& masks,
                                                                  char* out) {
    return place_line(columns, masks.digits, masks.zeros, masks.separators, masks.minus_signs, out);
}

}  // namespace TERVALEN_ISA_NAMESPACE
}  // namespace placed_line

using placed_line::write_placed_line;
