// Both number writers with their text returned as a string, for the tests
// and the fuzz targets alike.
#pragma once

#include <string>

#include "numbers/number_text.h"

inline std::string fast_text(double x, int decimals) {
    char buf[max_number_text];
    return std::string(buf, write_number_text(x, decimals, buf));
}

inline std::string exact_text(double x, int decimals) {
    char buf[max_number_text];
    return std::string(buf, write_number_text_exact(x, decimals, buf));
}

// The exact text of x right-aligned in `width` columns, as the record's
// fields are written.
inline std::string exact_field(double x, int decimals, int width) {
    const std::string text = exact_text(x, decimals);
    const std::size_t w = static_cast<std::size_t>(width);
    return std::string(text.size() < w ? w - text.size() : 0, ' ') + text;
}
