// The columns of a record sorted by what they hold, one bit per column, so
// that the record code can test all five fields at once.
#pragma once

#include <cstdint>

#include "column_layout.h"

static_assert(record_window == 64, "one bit per column of a 64-bit mask");

// Bit c of each mask stands for column c of the record window.  Bytes are
// taken as signed, as the scanner takes them: 0x80 and above are never
// digits.  The line feeds are for the record loop, which finds a record's
// line end in the same window (records_in_place.h); the fields pass them over.
struct column_masks {
    std::uint64_t digits, zeros, separators, minus_signs, blanks, line_feeds;
};

// Classifies the record_window bytes at columns, with the widest vector
// instructions the processor has (chosen when the program starts).
[[nodiscard]] column_masks classify_columns(const char* columns);

// The ways classify_columns can work; every one gives the same masks.
enum class column_classifier { portable, sse2, avx2 };

// For tests, so that every way is checked on a processor that has it:
// whether this build and processor can use `kind`, and switching to it (to
// the best one when it cannot) or back to the best one.
[[nodiscard]] bool column_classifier_available(column_classifier kind);
void use_column_classifier(column_classifier kind);
void use_best_column_classifier();

// The ten bits of a mask that belong to the field starting at first_column,
// bit 0 for its first column.
inline unsigned field_bits(std::uint64_t mask, int first_column) {
    return static_cast<unsigned>(mask >> first_column) & ((1u << field_columns) - 1);
}
