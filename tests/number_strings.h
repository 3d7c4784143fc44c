// Both number writers with their text returned as a string, for the tests
// and the fuzz targets alike.
#pragma once

#include <string>

#include "number_text.h"

inline std::string fast_text(double x, int decimals) {
    char buf[max_number_text];
    return std::string(buf, write_number_text(x, decimals, buf));
}

inline std::string exact_text(double x, int decimals) {
    char buf[max_number_text];
    return std::string(buf, write_number_text_exact(x, decimals, buf));
}
