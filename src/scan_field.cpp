#include "scan_field.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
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

// The ten columns of a field as two little-endian words (column i in byte
// i), and masks of the columns by what they hold (bit i = column i).
struct field_columns_view {
    std::uint64_t head;  // columns 0-7
    std::uint64_t tail;  // columns 8-9
    unsigned digits;
    unsigned separators;
    unsigned minus_signs;
};

constexpr unsigned all_columns = (1u << field_columns) - 1;

field_columns_view classify(const char* text) {
    field_columns_view v{};
    std::uint16_t tail;
    std::memcpy(&v.head, text, sizeof v.head);
    std::memcpy(&tail, text + sizeof v.head, sizeof tail);
    v.tail = tail;
#if defined(__SSE2__)
    // All ten columns at once.  Bytes compare as signed, so 0x80 and above
    // are below '0' and never a digit, as the scanner requires.
    const __m128i bytes =
        _mm_insert_epi16(_mm_cvtsi64_si128(static_cast<long long>(v.head)), tail, 4);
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

// Value of 1 to 8 contiguous digit columns, most significant first, starting
// at column `first`: the digits are lined up in one word behind leading
// zeros, then pairs, quads and octets are combined in parallel.
std::uint64_t contiguous_digits(const field_columns_view& v, int first, int count) {
    const unsigned __int128 columns = v.head | static_cast<unsigned __int128>(v.tail) << 64;
    std::uint64_t d = static_cast<std::uint64_t>(columns >> (8 * first));
    d <<= 8 * (8 - count);  // the digits now end in byte 7; zero bytes in front
    const std::uint64_t digit_bytes = ~std::uint64_t{0} << (8 * (8 - count));
    d -= 0x3030303030303030 & digit_bytes;           // '0'-'9' to 0-9, no borrows
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FF;    // pairs: at most 99
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFF;  // quads: at most 9999
    return (d * 10000 + (d >> 32)) & 0xFFFFFFFF;     // all eight
}

}  // namespace

double scan_field_fast(const char* text) {
    const field_columns_view c = classify(text);
    // Columns before the first separator form the whole part; a separator
    // column of 10 means there is none.
    const int separator = std::countr_zero(c.separators | (1u << field_columns));
    const unsigned whole_part = (1u << separator) - 1;
    const unsigned whole_digits = c.digits & whole_part;
    const unsigned fraction_digits = c.digits & ~whole_part & ~(1u << separator);

    // The whole part needs no floating point: value * 10 + digit is exact in
    // doubles while it stays below 2^53, and ten digits stay below 10^10.
    std::uint64_t whole = 0;
    // Contiguous digits (the usual case) give a run of ones; its length is
    // the count of trailing zeros of run + 1.
    const int first = std::countr_zero(whole_digits | (1u << field_columns));
    const unsigned run = whole_digits >> first;
    const int count = std::countr_zero(run + 1);
    if ((run & (run + 1)) == 0 && count <= 8) {
        if (count != 0) whole = contiguous_digits(c, first, count);
    } else {
        for (unsigned m = whole_digits; m != 0; m &= m - 1) {
            whole = whole * 10 + static_cast<unsigned>(text[std::countr_zero(m)] - '0');
        }
    }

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
