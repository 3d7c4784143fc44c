// Field scanning: one fixed column range of a line turned into a double.
#pragma once

#include <cstdint>

#include "column_layout.h"

// The literal reference scanner: every other way this program turns a field
// into a number must give its value bit for bit.  It scans columns
// first..last (inclusive, zero-based) of line into *out with the tolerant
// rules of the record format: only digits, '-' and the first `separator`
// matter, everything else is passed over.  Each arithmetic step is a
// separate double operation, in a fixed order, so the value is part of the
// file format, last bit included.  Returns 0 when a digit was found, 1 when
// none was (or the range is empty).  Every column of the range is read; a
// terminating zero does not stop the scan.
//
// The record loop does not call it: it runs in the tests' literal model of
// the whole conversion (tests/literal_model.h), in the property and
// exhaustive tests of scan_field_fast, in the fuzz targets and in the
// micro-benchmarks.
std::int16_t scan_field(const char* line, std::int32_t first, std::int32_t last,
                        std::int32_t separator, double* out);

// The value scan_field(text, 0, field_columns - 1, '.', &v) stores, computed
// with integer arithmetic for the whole part and precomputed place products
// for the fraction; bit-identical to it for every possible field text.  The
// record loop uses it for the fields whose text the decimal path leaves to
// the double (decimal_field.h).
double scan_field_fast(const char* text);
