#include "scan_field.h"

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

}  // namespace

double scan_field_fast(const char* text) {
    // The whole part needs no floating point: value * 10 + digit is exact in
    // doubles while it stays below 2^53, and ten digits stay below 10^10.
    std::uint64_t whole = 0;
    bool minus = false;
    int col = 0;
    for (; col < field_columns; ++col) {
        const unsigned char ch = static_cast<unsigned char>(text[col]);
        const unsigned digit = ch - unsigned{'0'};
        if (digit < 10) {
            whole = whole * 10 + digit;
        } else if (ch == '-') {
            minus = true;
        } else if (ch == '.') {
            ++col;
            break;
        }
    }
    // The fraction adds its place products one by one, in order, onto the
    // whole value; the sums round as the scanner's do.
    double value = static_cast<double>(whole);
    int position = 0;
    for (; col < field_columns; ++col) {
        const unsigned digit = static_cast<unsigned char>(text[col]) - unsigned{'0'};
        if (digit < 10) value += fraction.place_products[position++][digit];
    }
    return minus ? -value : value;
}
