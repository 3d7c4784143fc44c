// A record whose five fields already stand in the form the output line gives
// them is its own output line: the fast path for sources written by a
// fixed-width formatter, this tool's own output included.
#pragma once

#include <cstdint>
#include <cstring>

#include "column_layout.h"
#include "column_masks.h"
#include "simd.h"

// A field is in output form when its ten columns hold, right-aligned, what
// the number text of its value would be: blanks, an optional minus sign, a
// whole part without leading zeros ("0" when it is zero), the full stop and
// exactly P decimals, and no minus sign on a value of zero.  Then the text
// written for the field is these very characters.
//
// Proof.  The field's decimal value x = N / 10^P with N an integer.  The
// whole part has at most 9 - P digits, so W < 10^7, and the scanner builds
// v = (((W + p1) + p2) + p3) with p_k = d_k * place_k, each operation
// rounded.  place_k is 10^-k within 5 units of the last place (u = 2^-53),
// so each p_k is within 7u * 10^-k * 9 of d_k * 10^-k, and each sum is within
// u * 10^7 of its exact value: |v - x| < 3 * 10^7 * u + 10^-15 < 4e-9.  The
// 17-digit rounding moves v by at most 5e-17 * |v| < 5e-10.  So the number
// scaled by 10^P lies within 10^3 * 4.5e-9 < 1e-5 of the integer N, and
// both roundings give N: the decimals of the text are those of the field.
// The value is below zero exactly when the field has a minus sign, as it has
// a nonzero digit then; zero is written unsigned, as the field is.  Input
// field i ends in the column where output field i ends, so the output line
// is six blanks, columns 6 to 55, and CR LF.  A field of blanks only scans
// to +0.0, written "0" with P zero decimals, unsigned; it is patched in.

inline namespace TERVALEN_ISA_NAMESPACE {
namespace output_form {

// Output field i ends in the column where source field i does.
constexpr bool fields_end_alike() {
    int end = 0;
    for (const field_layout& f : record_fields) {
        end += f.output_width;
        if (end != f.first_column + field_columns || f.output_width < field_columns) return false;
    }
    return true;
}
static_assert(fields_end_alike());
// The shifts below look at most eight columns past a field's start.
static_assert(record_columns + 8 <= record_window);

// Column masks of the output form, one bit per column, all five fields at
// once: the full stops, the decimals after them, the columns in front of
// them, the first column and the last whole-part column of each field.
struct form_masks {
    std::uint64_t separators = 0, decimals = 0, fronts = 0, starts = 0, units = 0;
};

constexpr form_masks make_form_masks() {
    form_masks f;
    for (const field_layout& field : record_fields) {
        const int separator = field.first_column + field_columns - 1 - field.decimals;
        f.separators |= std::uint64_t{1} << separator;
        for (int c = separator + 1; c < field.first_column + field_columns; ++c) {
            f.decimals |= std::uint64_t{1} << c;
        }
        for (int c = field.first_column; c < separator; ++c) f.fronts |= std::uint64_t{1} << c;
        f.starts |= std::uint64_t{1} << field.first_column;
        f.units |= std::uint64_t{1} << (separator - 1);
    }
    return f;
}

inline constexpr form_masks form = make_form_masks();
inline constexpr std::uint64_t all_fields = form.separators | form.decimals | form.fronts;

// The columns that keep a field from being in output form, found for all
// fields at once; a field is in output form when none of its columns is
// among them.
[[gnu::always_inline]] inline std::uint64_t columns_out_of_form(const column_masks& m) {
    const std::uint64_t whole = m.digits & form.fronts;
    const std::uint64_t lead = form.fronts & ~m.digits;  // in front of the whole part
    // One full stop per field, in its place, and every decimal a digit.
    std::uint64_t bad =
        ((m.separators & all_fields) ^ form.separators) | (form.decimals & ~m.digits);
    // A whole part of at least one digit, all in one run up to the full
    // stop: the columns in front of it form an unbroken run from the
    // field's first column.
    bad |= (form.units & ~whole) | (lead & ~(lead << 1 | form.starts));
    // In front, blanks and at most a minus sign right before the digits.
    bad |= (lead & ~(m.blanks | m.minus_signs)) | (m.minus_signs & form.fronts & ~(whole >> 1));
    // No leading zero but a lone "0".
    const std::uint64_t first_digits = whole & ~(whole << 1);
    bad |= first_digits & m.zeros & ~form.units;
    // No minus sign on zero: with no leading zeros, a zero field is a lone
    // "0" with all decimals "0", and its minus sign stands just before the
    // units column.  Shifting by 3, 4 and 5 brings each field's decimals
    // (2 or 3 of them, from two columns after the units column) to that
    // column; from a field with two decimals, the shift by 5 brings the next
    // field's first column, which is no decimal.
    const std::uint64_t nonzero_decimals = form.decimals & ~m.zeros;
    const std::uint64_t any_nonzero_decimal =
        nonzero_decimals >> 3 | nonzero_decimals >> 4 | nonzero_decimals >> 5;
    const std::uint64_t zero_units = form.units & m.zeros & first_digits;
    bad |= m.minus_signs & zero_units >> 1 & ~any_nonzero_decimal;
    return bad;
}

// The columns of every other field, from field `parity` on, and their first
// columns.
constexpr std::uint64_t every_other_field(int parity, bool starts_only) {
    std::uint64_t m = 0;
    for (int i = parity; i < record_field_count; i += 2) {
        m |= starts_only ? std::uint64_t{1} << record_fields[i].first_column
                         : columns_of(record_fields[i]);
    }
    return m;
}

// The columns of the fields that hold only blanks.  Adding a field's first
// column to its blank columns carries out of the field, into the column
// after it, exactly when all ten are blanks; taking every other field at a
// time keeps that column clear of the addition (it is in a field of the
// other set, or column 56).  A carry at column c then marks c - 10 to c - 1.
[[gnu::always_inline]] inline std::uint64_t blank_field_columns(std::uint64_t blanks) {
    std::uint64_t carries = 0;
    for (int parity = 0; parity < 2; ++parity) {
        const std::uint64_t fields = every_other_field(parity, false);
        const std::uint64_t starts = every_other_field(parity, true);
        carries |= ((blanks & fields) + starts) & (starts << field_columns);
    }
    return carries - (carries >> field_columns);
}
static_assert(record_columns < 64, "the carry out of the last field needs a column");

}  // namespace output_form

// When every field of the record in `columns` is in output form, writes the
// output line with its CR LF to out (room for record_columns + 2 bytes) and
// returns true.  Returns false, writing nothing, when some field is not.
// `masks` are the record's masks, every column past the piece's end and
// from record_columns on a blank; of the bytes, only the fields' columns
// are read.  The file the line goes to is the caller's choice
// (output_line.h).
[[nodiscard, gnu::always_inline]] inline bool write_verbatim_line(const char* columns,
                                                                  const column_masks& masks,
                                                                  char* out) {
    using namespace output_form;
    // A full stop out of place rules out most other records at once.
    if ((masks.separators & all_fields & ~form.separators) != 0) return false;
    // A field of blanks only is zero, written "0.00" or "0.000" at its end;
    // every other field must be in output form.  A blank field has no full
    // stop, so it is out of form: when no column is, no field is blank, and
    // the blank fields are only looked for when some column is.
    std::uint64_t blank_fields = 0;
    if (const std::uint64_t out_of_form = columns_out_of_form(masks); out_of_form != 0) {
        blank_fields = blank_field_columns(masks.blanks);
        if ((out_of_form & ~blank_fields) != 0) return false;
    }

    const int first = record_fields[0].first_column;
    std::memset(out, ' ', first);
    std::memcpy(out + first, columns + first, record_columns - first);
    out[record_columns] = '\r';
    out[record_columns + 1] = '\n';
    if (blank_fields != 0) {
        for (const field_layout& f : record_fields) {
            if ((blank_fields & columns_of(f)) == 0) continue;
            char* end = out + f.first_column + field_columns;
            std::memcpy(end - f.decimals - 2, "0.000", f.decimals + 2);
        }
    }
    return true;
}

}  // namespace TERVALEN_ISA_NAMESPACE
