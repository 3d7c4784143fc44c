// Number text: a double written in fixed-point notation with a given number
// of decimals, rounded the way the output files require.
//
// The rule, for a value x and P decimals:
//   - zero of either sign is written "0" followed by P zero decimals, no sign;
//   - otherwise |x|, at its exact binary value, is first rounded to 17
//     significant digits (a remainder of half a unit or more rounds up), and
//     that decimal is then rounded again at P decimals, halves going up;
//   - a minus sign precedes every value below zero, also when all written
//     digits are zero; the decimal separator is always '.'.
// All three functions are exact for every finite double and never consult the
// locale.  Non-finite values are not supported.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest decimals value accepted.
inline constexpr int max_text_decimals = 9;

// Longest text for any finite double: a sign, 309 integer digits (DBL_MAX is
// below 1e309), the full stop and max_text_decimals decimals.
inline constexpr std::size_t max_number_text = 1 + 309 + 1 + max_text_decimals;

// Writes the text of x with `decimals` decimals (0 < decimals <=
// max_text_decimals) to out, which has room for max_number_text characters,
// and returns its length.  No terminating zero is written.
std::size_t write_number_text(double x, int decimals, char* out);

// The same text, always computed from the exact decimal expansion of x.
// write_number_text falls back to it for magnitudes of 10^15 / 10^decimals
// and beyond; it is exported so that tests can compare the two paths.
std::size_t write_number_text_exact(double x, int decimals, char* out);

// Whether |x|, first rounded to 17 significant digits as the number text
// rounds it, is at least (units + 1/2) / 10^decimals (0 < decimals <=
// max_text_decimals, units below 10^15, x not zero): the one choice of the
// rounding at `decimals` decimals that rests on the double's last bits, for
// an |x| * 10^decimals near units + 1/2.  Exact, without the big integer.
bool reaches_half_above(double x, std::uint64_t units, int decimals);

// Room a field writer needs: the longest text, or 16 blanks written at once.
inline constexpr std::size_t max_field_text = max_number_text + 16;

// Writes the text of x right-aligned in `width` characters, blanks in front;
// a text wider than that is written whole.  out has room for max(width,
// max_field_text) characters.  Returns the characters written.
std::size_t write_number_field(double x, int decimals, int width, char* out);
