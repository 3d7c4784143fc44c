// The whole record loop run on memory rather than on named files, for the
// tests and the fuzz targets alike.
#pragma once

#include <string>

#include "memory_file.h"
#include "run/splitter.h"

struct split_output {
    split_result result;
    std::string positive;
    std::string negative;
};

// The whole record loop over `source`, with both outputs read back.
inline split_output run_split(const std::string& source, const split_options& options) {
    memory_file in(source), positive, negative;
    split_output out;
    out.result = split_source(in.fd(), positive.fd(), negative.fd(), options);
    out.positive = positive.contents();
    out.negative = negative.contents();
    return out;
}
