// The whole-record decimal path on arbitrary records.
//
// Input layout: up to record_copy_bytes bytes, the record's window as the
// record loop reads it in place; missing bytes read as blanks.  The masks
// are those of the record's first record_columns columns, every later
// column a blank.  Checked: write_placed_line writes the very bytes that
// write_decimal_line writes, and those are the literal model's line for
// the record's columns.  Built for AVX2 on x86-64, so that it checks the
// byte-shuffle placement; fuzz_split runs the placement of a plain build
// through the whole conversion.  Any disagreement aborts with both lines.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "column_masks.h"
#include "decimal_field.h"
#include "output_line.h"
#include "placed_line.h"
#include "records_in_place.h"
#include "references.h"

namespace {

[[noreturn]] void fail(const char* what, const char* window, const std::string& got,
                       const std::string& want) {
    std::fprintf(stderr, "fuzz_placed_line (%s): %s for \"%.56s\": \"%s\" vs \"%s\"\n",
                 placed_line::placement_kind, what, window, got.c_str(), want.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char window[record_copy_bytes];
    std::memset(window, ' ', sizeof window);
    std::memcpy(window, data, size < sizeof window ? size : sizeof window);
    const column_masks masks = record_columns_only(classify_columns(window));

    char placed[max_output_line], decimal[max_output_line];
    const std::string got(placed, write_placed_line(window, masks, placed));
    const std::string want(decimal, write_decimal_line(window, masks, decimal));
    if (got != want) fail("placed and decimal line differ", window, got, want);

    // The record's columns as a piece of its own, through the literal model;
    // a line feed among them would cut the piece, so it is left to
    // fuzz_split, which cuts pieces itself.
    const std::string piece(window, record_columns);
    if (piece.find('\n') == std::string::npos && piece.find('\x1a') == std::string::npos) {
        const model_output model = reference_split(piece + "\n");
        const std::string& line = model.negative.empty() ? model.positive : model.negative;
        if (got != line) fail("placed line and literal model differ", window, got, line);
    }
    return 0;
}
