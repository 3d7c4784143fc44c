#include "numbers/scan_field.h"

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
