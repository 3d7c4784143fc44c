// Field scanning: one fixed column range of a line turned into a double.
#pragma once

#include <cstdint>

// Scans columns first..last (inclusive, zero-based) of line into *out with
// the tolerant rules of the record format: only digits, '-' and the first
// `separator` matter, everything else is passed over.  Each arithmetic step
// is a separate double operation, in a fixed order, so the value is part of
// the file format, last bit included.  Returns 0 when a digit was found, 1
// when none was (or the range is empty).  Every column of the range is read;
// a terminating zero does not stop the scan.
std::int16_t scan_field(const char* line, std::int32_t first, std::int32_t last,
                        std::int32_t separator, double* out);

// Width of every field of a source record.
inline constexpr int field_columns = 10;

// The value scan_field(text, 0, field_columns - 1, '.', &v) stores, computed
// with integer arithmetic for the whole part and precomputed place products
// for the fraction; bit-identical to it for every possible field text.
double scan_field_fast(const char* text);
