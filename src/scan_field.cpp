#include "scan_field.h"

#include <bit>
#include <cstring>

#include "digit_runs.h"

#include "simd.h"

#if TERVALEN_SIMD_SSE2
#include <emmintrin.h>
#endif

std::int16_t scan_field(const char* line, std::int32_t first, std::int32_t last,
                        std::int32_t separator, double* out) {
    *out = 0.0;
    if (first > last) return 1;

    bool in_fraction = false;
    bool minus = false;
    int digits = 0;
    double place = 10.0;
    for (std::int32_t col = first; col <= last; ++col) {
        // Bytes are taken as signed: 0x80 and above are negative, never a
        // digit, and never equal to a separator code above 127.
        const int ch = static_cast<signed char>(line[col]);
        const bool is_digit = ch >= '0' && ch <= '9';
        if (!in_fraction) {
            if (is_digit) {
                *out = (place * *out + ch) - 48.0;
                ++digits;
            } else if (ch == '-') {
                minus = true;
            } else if (ch == separator) {
                in_fraction = true;
                place = 0.1;
            }
        } else if (is_digit) {
            *out = (ch - '0') * place + *out;
            place = place * 0.1;
            ++digits;
        }
    }
    if (minus) *out = -*out;
    return digits > 0 ? 0 : 1;
}

namespace {

// Most digits a fraction can have in a field: the separator takes a column.
constexpr int max_fraction_digits = field_columns - 1;

// place_products[k][d] is the product d * place that the scanner adds for
// digit d in fraction position k (0 = first after the separator), where place
// starts at 0.1 and is multiplied by 0.1, rounded, after each digit.  Built
// with the same double operations the scanner makes, so every entry is the
// very double it would compute.
struct fraction_table {
    double place_products[max_fraction_digits][10];
};

constexpr fraction_table make_fraction_table() {
    fraction_table table{};
    double place = 0.1;
    for (int k = 0; k < max_fraction_digits; ++k) {
        for (int d = 0; d < 10; ++d) table.place_products[k][d] = d * place;
        place = place * 0.1;
    }
    return table;
}

constexpr fraction_table fraction = make_fraction_table();

// Masks of a field's ten columns by what they hold (bit i = column i).
struct field_masks {
    unsigned digits;
    unsigned separators;
    unsigned minus_signs;
};

constexpr unsigned all_columns = (1u << field_columns) - 1;

field_masks classify(const char* text) {
    field_masks v{};
#if TERVALEN_SIMD_SSE2
    // All ten columns at once, read as a word of eight and one of two.
    // Bytes compare as signed, so 0x80 and above are below '0' and never a
    // digit, as the scanner requires.
    std::uint64_t head;
    std::uint16_t tail;
    std::memcpy(&head, text, sizeof head);
    std::memcpy(&tail, text + sizeof head, sizeof tail);
    const __m128i bytes =
        _mm_insert_epi16(_mm_cvtsi64_si128(static_cast<long long>(head)), tail, 4);
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    const auto mask = [](__m128i m) {
        return static_cast<unsigned>(_mm_movemask_epi8(m)) & all_columns;
    };
    v.digits = mask(digit);
    v.separators = mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')));
    v.minus_signs = mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
#else
    for (int col = 0; col < field_columns; ++col) {
        const char ch = text[col];
        v.digits |= unsigned{ch >= '0' && ch <= '9'} << col;
        v.separators |= unsigned{ch == '.'} << col;
        v.minus_signs |= unsigned{ch == '-'} << col;
    }
#endif
    return v;
}

}  // namespace

double scan_field_fast(const char* text) {
    const field_masks c = classify(text);
    // Columns before the first separator form the whole part; a separator
    // column of 10 means there is none.
    const int separator = std::countr_zero(c.separators | (1u << field_columns));
    const unsigned whole_part = (1u << separator) - 1;
    const unsigned whole_digits = c.digits & whole_part;
    const unsigned fraction_digits = c.digits & ~whole_part & ~(1u << separator);

    // The whole part needs no floating point: value * 10 + digit is exact in
    // doubles while it stays below 2^53, and ten digits stay below 10^10.
    const std::uint64_t whole = digits_value(text, whole_digits);

    // The fraction adds its place products one by one, in order, onto the
    // whole value (at most 10^10, so converted as a signed integer, which
    // takes one instruction); the sums round as the scanner's do.
    double value = static_cast<double>(static_cast<std::int64_t>(whole));
    int position = 0;
    for (unsigned m = fraction_digits; m != 0; m &= m - 1) {
        value += fraction.place_products[position++][text[std::countr_zero(m)] - '0'];
    }
    return (c.minus_signs & whole_part) != 0 ? -value : value;
}
