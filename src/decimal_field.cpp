#include "decimal_field.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "digit_runs.h"
#include "number_text.h"
#include "scan_field.h"
#include "units_text.h"

// A field's digits spell its exact decimal value; at P decimals that value
// gives the text directly, except where the digits past the P-th decimal are
// exactly a half.  Only there do the last bits of the scanned double decide
// the text, and only there does the field go through scan_field_fast and the
// number text, which are bit-exact.
//
// Proof.  The scanner counts the digits before the first full stop as the
// whole part W and the k digits after it as the fraction F, so the field's
// decimal value is x = W + F / 10^k, and its digits D = W * 10^k + F.  W has
// at most ten digits and is exact in the double.  With a full stop in the
// field at most nine columns hold digits: k <= 9 and D < 10^9.  Let u = 2^-53
// and v the scanned magnitude (the double before its sign).
//
//   1. |v - x| <= 30u * x.  The place factor after j fraction digits is
//      10^-j (1 + t_j) with |t_j| <= 2j u: 0.1 is stored with a relative
//      error of at most u, and each of the j - 1 products adds one rounding.
//      Each place product d * place adds one more rounding: within 20u of
//      d * 10^-j for j <= 9.  The k sums of nonnegative terms add at most
//      (1 + u)^k - 1 < 9.1u of the total.  So |v - x| <= (20u + 9.1u (1 +
//      20u)) x <= 30u * x.
//   2. The number text rounds v to 17 significant digits first, R(v), which
//      moves it by at most half a unit of the 17th digit: 5e-17 * v.  So
//      |R(v) - x| < (3.331e-15 + 5.01e-17) x < 3.4e-15 * x, and with
//      t = x * 10^P the text is the nearest integer, halves up, to
//      T = R(v) * 10^P, where |T - t| < 3.4e-15 * t.
//   3. k <= P: t = D * 10^(P-k) is an integer below 10^13 (ten digits, three
//      decimals), so |T - t| < 0.034 and T rounds to t.
//   4. k > P, s = k - P: t = q + r / 10^s with q = W * 10^P + F div 10^s and
//      r = F mod 10^s.  Here D < 10^9, so t < 10^(9-s) and
//      |T - t| < 3.4e-6 * 10^-s.  When r differs from the half 5 * 10^(s-1),
//      t lies at least 10^-s from q + 1/2, so T lies on the same side of it
//      as t and within 1/2 of q or q + 1: T rounds to q + (r > half).  When
//      r is the half, T may fall on either side of q + 1/2 by the double's
//      last bits alone: that field takes the double.
//   5. Sign.  The scanned value is below zero exactly when a minus sign stands
//      before the first full stop and D > 0 (then v >= x (1 - 30u) > 0); the
//      text writes the sign then, also when all written digits are zero.
//      D = 0 scans to a zero of either sign, written "0" and P zero decimals
//      without a sign, as the units 0 give it.
// The count of 10^-P units and the sign then go to the same writer as the
// number text's own result, so padding and overflow are the same too.

namespace {

using units_text::pow10;

__extension__ using uint128 = unsigned __int128;

// The ten columns' classes of one field: bit i for column i.
struct field_classes {
    unsigned digits, zeros, separators, minus_signs, blanks;
};

// Number of set bits of a ten-bit mask, two table look-ups (a plain x86-64
// has no population count instruction).
constexpr unsigned char bits_in_five[32] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                            1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5};
inline int bit_count(unsigned ten_bits) {
    return bits_in_five[ten_bits & 31] + bits_in_five[ten_bits >> 5];
}

// Every byte a blank; XOR with it turns blanks into zero bytes and back.
constexpr std::uint64_t blank_bytes = 0x2020202020202020;
constexpr uint128 blank_block = blank_bytes | static_cast<uint128>(blank_bytes) << 64;

// The characters a moved field text gets after its last column, XORed with
// blanks and standing in the high bytes of a word: `zeros` zero decimals,
// behind a full stop when `stop`.
constexpr std::uint64_t appended(bool stop, int zeros) {
    std::uint64_t word = 0;  // each character pushes the earlier ones down a byte
    if (stop) word = std::uint64_t{'.' ^ ' '} << 56;
    for (int i = 0; i < zeros; ++i) word = word >> 8 | std::uint64_t{'0' ^ ' '} << 56;
    return word;
}

// The field text when it can be moved into place as it stands: the text the
// decimal path gives is then the field's own characters, shifted so that
// they end at the field's last column, with zero decimals appended (and a
// full stop before them when the field has none) or the decimals past the
// P-th cut off.  That holds when the field is, blanks apart, an optional
// minus sign, a whole part of at least one digit and no leading zero (a lone
// "0" aside), and optionally a full stop and decimals, all in one run, with
// no minus sign on a value of zero and, when decimals are cut off, a first
// cut digit below 5, so that the rest is below the half and the text is cut
// rather than rounded up.  Then the decimal path's count of units is
// whole * 10^P plus the first P decimals (zeros where there are fewer), its
// writer gives the whole part's digits as they stand, the full stop and
// those P decimals, and the minus sign when there is one: the moved
// characters.  It must also fit its width.  Returns 0 when the field is not
// of that form; the field's text length (the width) otherwise.  Reads 16
// bytes at text and stores 16 at out.
template <int P, std::size_t width>
[[gnu::always_inline]] inline std::size_t write_moved(const char* text, const field_classes& c,
                                                      char* out) {
    constexpr unsigned all_columns = (1u << field_columns) - 1;
    const unsigned body = c.digits | c.separators;
    if (c.digits == 0 || (c.separators & (c.separators - 1)) != 0) return 0;
    const int first = std::countr_zero(body);
    const unsigned run = body >> first;
    if ((run & (run + 1)) != 0) return 0;
    const int last = 31 - std::countl_zero(body);
    const bool stop = c.separators != 0;
    const int separator = stop ? std::countr_zero(c.separators) : last + 1;
    const int whole_digits = separator - first;
    if (whole_digits == 0 || (whole_digits > 1 && (c.zeros >> first & 1) != 0)) return 0;
    // Every column outside the run is a blank, but a minus sign just before
    // it, and then some digit is not zero.
    const unsigned others = all_columns & ~body & ~c.blanks;
    const bool minus = others != 0;
    if (minus && (others != (c.minus_signs & (1u << first >> 1)) ||
                  (c.digits & ~c.zeros) == 0)) {
        return 0;
    }
    const int decimals = stop ? last - separator : 0;
    int end = last;  // the last column moved
    int zeros = 0;
    if (decimals <= P) {
        zeros = P - decimals;
    } else {
        end = separator + P;
        if (text[end + 1] >= '5') return 0;
    }
    const std::uint64_t after = appended(!stop, zeros);
    const int after_length = zeros + !stop;
    const int length = end - first + 1 + minus + after_length;
    if (length > static_cast<int>(width)) return 0;

    uint128 f;
    std::memcpy(&f, text, sizeof f);
    f ^= blank_block;                                  // blanks are now zero bytes
    f &= (static_cast<uint128>(1) << (8 * (end + 1))) - 1;  // nothing past `end`
    const int shift = static_cast<int>(width) - after_length - 1 - end;
    f = shift >= 0 ? f << (8 * shift) : f >> (8 * -shift);
    f |= static_cast<uint128>(after) << (8 * (width - 8));
    f ^= blank_block;
    std::memcpy(out, &f, sizeof f);
    return width;
}

// The text of a field whose digits past the P-th decimal are exactly a half:
// the double decides.
template <int P, std::size_t width>
[[gnu::noinline]] std::size_t write_by_double(const char* text, char* out) {
    return write_number_field(scan_field_fast(text), P, static_cast<int>(width), out);
}

template <int P, std::size_t width>
[[gnu::always_inline]] inline std::size_t write_field(const char* text, const field_classes& c,
                                                      char* out) {
    if (const std::size_t moved = write_moved<P, width>(text, c, out)) return moved;
    // Columns before the first full stop are the whole part; a full stop
    // column of 10 means there is none.
    const int separator = std::countr_zero(c.separators | (1u << field_columns));
    const unsigned whole_part = (1u << separator) - 1;
    const unsigned fraction_digits = c.digits & ~whole_part;  // the full stop is no digit
    const std::uint64_t whole = digits_value(text, c.digits & whole_part);
    std::uint64_t units = whole * pow10[P];
    bool nonzero = whole != 0;
    if (fraction_digits != 0) {
        const int k = bit_count(fraction_digits);
        const std::uint64_t fraction = digits_value(text, fraction_digits);
        nonzero |= fraction != 0;
        if (k <= P) {
            units += fraction * pow10[P - k];
        } else {
            const std::uint64_t dropped = pow10[k - P];
            const std::uint64_t rest = fraction % dropped;
            const std::uint64_t half = dropped / 2;
            if (rest == half) return write_by_double<P, width>(text, out);
            units += fraction / dropped + (rest > half ? 1 : 0);
        }
    }
    const bool minus = (c.minus_signs & whole_part) != 0 && nonzero;
    return units_text::write_scaled_field<P>(units, minus, width, out);
}

field_classes classes_of(const column_classes& all, int first_column) {
    return {field_bits(all.digits, first_column), field_bits(all.zeros, first_column),
            field_bits(all.separators, first_column), field_bits(all.minus_signs, first_column),
            field_bits(all.blanks, first_column)};
}

template <std::size_t... I>
std::size_t write_fields(const char* columns, const column_classes& classes, char* out,
                         std::index_sequence<I...>) {
    char* o = out;
    // Fields in order: a text wider than its field pushes the rest right.
    ((o += write_field<record_fields[I].decimals, record_fields[I].output_width>(
          columns + record_fields[I].first_column,
          classes_of(classes, record_fields[I].first_column), o)),
     ...);
    return static_cast<std::size_t>(o - out);
}

}  // namespace

std::size_t write_decimal_line(const char* columns, const column_classes& classes, char* out) {
    std::size_t length =
        write_fields(columns, classes, out, std::make_index_sequence<record_field_count>());
    out[length++] = '\r';
    out[length++] = '\n';
    return length;
}

bool is_negative_key(const column_classes& classes) {
    const int first = record_fields[key_field].first_column;
    const unsigned separators = field_bits(classes.separators, first);
    const unsigned whole_part = (1u << std::countr_zero(separators | (1u << field_columns))) - 1;
    const unsigned nonzero_digits = field_bits(classes.digits & ~classes.zeros, first);
    return (field_bits(classes.minus_signs, first) & whole_part) != 0 && nonzero_digits != 0;
}

std::size_t write_decimal_field(const char* text, int decimals, int width, char* out) {
    // The field alone at the start of a window of blanks, classified as the
    // record loop classifies its records.
    char window[record_window];
    std::memset(window, ' ', sizeof window);
    std::memcpy(window, text, field_columns);
    const field_classes c = classes_of(classify_columns(window), 0);
    if (decimals == 2) {
        return width == 16 ? write_field<2, 16>(window, c, out) : write_field<2, 10>(window, c, out);
    }
    return width == 16 ? write_field<3, 16>(window, c, out) : write_field<3, 10>(window, c, out);
}
