// A record whose five fields already stand in the form the output line gives
// them is its own output line: the fast path for sources written by a
// fixed-width formatter, this tool's own output included.
#pragma once

#include <cstdint>
#include <cstring>

#include "records/column_layout.h"
#include "records/column_masks.h"
#include "simd/byte_vectors.h"
#include "simd/constants_in_memory.h"
#include "simd/simd.h"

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
static_assert(record_fields[0].first_column == 6, "six blanks in front of the first field");

// Column masks of the output form, one bit per column, all five fields at
// once.  In a field of P decimals whose full stop stands in column s:
//   separators   column s;
//   decimals     the P columns after it;
//   units        column s - 1, the last column of the whole part;
//   fronts       the columns in front of the units column, from the field's
//                first column on: blanks, a minus sign and the first digits;
//   before_units column s - 2, where a minus sign stands in front of a lone
//                units digit;
//   starts       the field's first column.
struct form_masks {
    std::uint64_t separators = 0, decimals = 0, units = 0, fronts = 0, before_units = 0, starts = 0;
    std::uint64_t units_and_decimals = 0, all_fields = 0;
};

constexpr form_masks make_form_masks() {
    form_masks f;
    for (const field_layout& field : record_fields) {
        const int separator = field.first_column + field_columns - 1 - field.decimals;
        f.separators |= std::uint64_t{1} << separator;
        for (int c = separator + 1; c < field.first_column + field_columns; ++c) {
            f.decimals |= std::uint64_t{1} << c;
        }
        f.units |= std::uint64_t{1} << (separator - 1);
        for (int c = field.first_column; c < separator - 1; ++c) f.fronts |= std::uint64_t{1} << c;
        f.before_units |= std::uint64_t{1} << (separator - 2);
        f.starts |= std::uint64_t{1} << field.first_column;
    }
    f.units_and_decimals = f.units | f.decimals;
    f.all_fields = f.separators | f.units_and_decimals | f.fronts;
    return f;
}

inline constexpr form_masks form = make_form_masks();
inline constexpr std::uint64_t all_fields = form.all_fields;

// The columns that keep a field from being in output form, found for all
// fields at once from the record's masks; a field is in output form when
// none of its columns is among them.  Every test below reads a column of a
// field and, through the shifts, at most five columns further on in the
// same field or the column before in the same field: only columns 6 to 55
// count.
//
// Proof that no column is returned exactly when every field is in output
// form.  Take one field, with D, B, M, Z its digits, blanks, minus signs and
// zeros.
//   1. Full stops: the field's only full stop is in column s.
//   2. Digits: the units and decimal columns hold digits.
//   3. The fronts hold only digits, blanks and minus signs.
//   4. A blank or minus sign in the fronts stands in the field's first
//      column or right after a blank.  With 2 and 3 the columns from the
//      first one to s - 1 read as a word over blank, minus and digit ending
//      in a digit.  Let j be its first column that is no blank: all before
//      it are blanks.  Column j + 1 is no blank or minus sign, as column j
//      is no blank; then no later column is one either, by the same step.
//      So the front is blanks, at most one minus sign, then digits up to
//      s - 1; and that form passes 4.
//   5. No leading zero: no zero in the fronts unless a digit of the same
//      field stands before it.  In the form of 4 the first digit is either
//      in the fronts, after a blank, a minus sign or the field's edge, or it
//      is the units digit, which may be a lone "0".
//   6. No minus sign on zero: with no leading zero, a field of value zero
//      has the one whole digit "0" in column s - 1 and zeros as decimals,
//      and its minus sign stands in column s - 2.  A minus sign there with a
//      zero after it and no decimal other than zero is refused: the
//      decimals stand 3, 4 and (with three of them) 5 columns after s - 2;
//      with two, 5 columns after is the next field's first column (column
//      16 or 26), which is no decimal.
// 1 to 6 are the output form of the field, and nothing else.
//
// The same operations on several records at once: `Lanes` is std::uint64_t
// for one record, or a vector of them, one record's masks in each lane.
//
// The masks of the output form come in lanes too, each in every lane, so
// that each is one load.
template <class Lanes>
struct form_lanes {
    Lanes separators, decimals, units, fronts, before_units, starts, units_and_decimals, all_fields;
};
template <class Lanes>
constexpr form_lanes<Lanes> make_form_lanes() {
    const auto each = [](std::uint64_t mask) { return Lanes{} + mask; };
    return {each(form.separators),
            each(form.decimals),
            each(form.units),
            each(form.fronts),
            each(form.before_units),
            each(form.starts),
            each(form.units_and_decimals),
            each(form.all_fields)};
}
template <class Lanes>
alignas(64) inline constexpr form_lanes<Lanes> form_in_lanes = make_form_lanes<Lanes>();

template <class Lanes>
[[gnu::always_inline]] inline Lanes columns_out_of_form(Lanes S, Lanes D, Lanes B, Lanes M,
                                                        Lanes Z) {
    const form_lanes<Lanes>& f = constants_in_memory(form_in_lanes<Lanes>);
    Lanes bad = (S & f.all_fields) ^ f.separators;       // 1
    bad |= f.units_and_decimals & ~D;                    // 2
    bad |= f.fronts & ~(D | B | M);                      // 3
    bad |= (B | M) & f.fronts & ~((B << 1) | f.starts);  // 4
    bad |= Z & f.fronts & ~((D << 1) & ~f.starts);       // 5
    const Lanes nonzero_decimals = f.decimals & ~Z;      // 6
    const Lanes some_decimal =
        nonzero_decimals >> 3 | nonzero_decimals >> 4 | nonzero_decimals >> 5;
    bad |= M & f.before_units & Z >> 1 & ~some_decimal;
    return bad;
}

[[gnu::always_inline]] inline std::uint64_t columns_out_of_form(const column_masks& m) {
    return columns_out_of_form(m.separators, m.digits, m.blanks, m.minus_signs, m.zeros);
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

// Whether every field of the record is in output form or holds only blanks;
// the blank fields' columns go to *blank_fields.  `masks` are the masks of
// the record's window; only the fields' columns count.
[[nodiscard, gnu::always_inline]] inline bool in_output_form(const column_masks& masks,
                                                             std::uint64_t* blank_fields) {
    using namespace output_form;
    *blank_fields = 0;
    // A full stop out of place rules out most other records at once.
    if ((masks.separators & all_fields & ~form.separators) != 0) return false;
    // A field of blanks only is zero, written "0.00" or "0.000" at its end;
    // every other field must be in output form.  A blank field has no full
    // stop, so it is out of form: when no column is, no field is blank, and
    // the blank fields are only looked for when some column is.
    const std::uint64_t out_of_form = columns_out_of_form(masks);
    if (out_of_form == 0) return true;
    *blank_fields = blank_field_columns(masks.blanks);
    return (out_of_form & ~*blank_fields) == 0;
}

// The first vector register of an output line in output form: the window's
// columns in front of the first field blanked, the rest kept.  A loop over
// many lines loads the two vectors once, before it: read where they are
// used, they are loaded again for every line, as the lines stored through
// char pointers may have changed them.
inline constexpr std::size_t verbatim_front_width = bytes::move_bytes;
static_assert(verbatim_front_width >= record_fields[0].first_column);
using verbatim_front_vector = char __attribute__((vector_size(verbatim_front_width)));
struct verbatim_front {
    verbatim_front_vector keep, blanks;
};
[[gnu::always_inline]] inline verbatim_front load_verbatim_front() {
    struct alignas(verbatim_front_width) front_constants {
        char keep[verbatim_front_width], blanks[verbatim_front_width];
    };
    static constexpr front_constants front = [] {
        front_constants f{};
        for (int c = 0; c < static_cast<int>(verbatim_front_width); ++c) {
            const bool in_front = c < record_fields[0].first_column;
            f.keep[c] = in_front ? 0 : -1;
            f.blanks[c] = in_front ? ' ' : 0;
        }
        return f;
    }();
    const front_constants& k = constants_in_memory(front);
    verbatim_front loaded;
    std::memcpy(&loaded.keep, k.keep, sizeof loaded.keep);
    std::memcpy(&loaded.blanks, k.blanks, sizeof loaded.blanks);
    return loaded;
}

// The output line of a record in_output_form takes, CR LF included, to out
// (room for record_window bytes: the bytes after the line are of no
// account): the whole window at once with six blanks in front of the first
// field, then the line end, and "0.00" or "0.000" at the end of each blank
// field.  Of the bytes, only the fields' columns are read, so the line may
// go on past column 55; when it is known to end in CR LF right after it,
// `ends_after_columns` saves the store of the line end.  `front` is
// load_verbatim_front().
[[gnu::always_inline]] inline void copy_verbatim_line(const char* columns,
                                                      std::uint64_t blank_fields, char* out,
                                                      bool ends_after_columns,
                                                      const verbatim_front& front) {
    verbatim_front_vector first;
    std::memcpy(&first, columns, sizeof first);
    first = (first & front.keep) | front.blanks;
    std::memcpy(out, &first, sizeof first);
    for (std::size_t at = verbatim_front_width; at < record_window; at += verbatim_front_width) {
        verbatim_front_vector rest;
        std::memcpy(&rest, columns + at, sizeof rest);
        std::memcpy(out + at, &rest, sizeof rest);
    }
    if (!ends_after_columns) std::memcpy(out + record_columns, "\r\n", 2);
    if (blank_fields != 0) {
        for (const field_layout& f : record_fields) {
            if ((blank_fields & columns_of(f)) == 0) continue;
            char* end = out + f.first_column + field_columns;
            std::memcpy(end - f.decimals - 2, "0.000", f.decimals + 2);
        }
    }
}
[[gnu::always_inline]] inline void copy_verbatim_line(const char* columns,
                                                      std::uint64_t blank_fields, char* out) {
    copy_verbatim_line(columns, blank_fields, out, false, load_verbatim_front());
}

// When every field of the record in `columns` is in output form or blank,
// writes the output line with its CR LF to out (room for record_window
// bytes) and returns true.  Returns false, writing nothing, otherwise.
// `masks` are the masks of the record's window.  The file the line goes to
// is the caller's choice (output_line.h).
[[nodiscard, gnu::always_inline]] inline bool write_verbatim_line(const char* columns,
                                                                  const column_masks& masks,
                                                                  char* out) {
    std::uint64_t blank_fields;
    if (!in_output_form(masks, &blank_fields)) return false;
    copy_verbatim_line(columns, blank_fields, out);
    return true;
}

}  // namespace TERVALEN_ISA_NAMESPACE
