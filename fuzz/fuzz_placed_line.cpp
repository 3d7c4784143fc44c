// The whole-record decimal path of every kernel this processor runs, on
// arbitrary records.
//
// Input layout: up to record_copy_bytes bytes, the record's window as the
// record loop reads it in place; missing bytes read as blanks.  The masks
// are those of the record's first record_columns columns, every later
// column a blank.  Checked for each kernel, so that both ways of placing a
// text (moves and byte shuffles) are fuzzed: its write_placed_line writes
// the very bytes that write_decimal_line writes, and those are the literal
// model's line for the record's columns.  Any disagreement aborts with both
// lines.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lines/output_line.h"
#include "lines/record_kernel.h"
#include "numbers/decimal_field.h"
#include "records/column_masks.h"
#include "records/records_in_place.h"
#include "references.h"
#include "runnable_kernels.h"

namespace {

[[noreturn]] void fail(const record_kernel& kernel, const char* what, const char* window,
                       const std::string& got, const std::string& want) {
    std::fprintf(stderr, "fuzz_placed_line (%s kernel, %s): %s for \"%.56s\": \"%s\" vs \"%s\"\n",
                 kernel.name, kernel.placement, what, window, got.c_str(), want.c_str());
    std::abort();
}

const std::vector<const record_kernel*> kernels = runnable_record_kernels();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char window[record_copy_bytes];
    std::memset(window, ' ', sizeof window);
    std::memcpy(window, data, size < sizeof window ? size : sizeof window);
    const column_masks masks = record_columns_only(classify_columns(window));
    char decimal[max_output_line];
    const std::string want(decimal, write_decimal_line(window, masks, decimal));

    // The record's columns as a piece of its own, through the literal model;
    // a line feed among them would cut the piece, so it is left to
    // fuzz_split, which cuts pieces itself.
    const std::string piece(window, record_columns);
    const bool one_piece =
        piece.find('\n') == std::string::npos && piece.find('\x1a') == std::string::npos;
    std::string model;
    if (one_piece) {
        const model_output out = reference_split(piece + "\n");
        model = out.negative.empty() ? out.positive : out.negative;
    }

    for (const record_kernel* kernel : kernels) {
        const column_masks kernel_masks = record_columns_only(kernel->classify_columns(window));
        char placed[max_output_line];
        const std::string got(placed, kernel->write_placed_line(window, kernel_masks, placed));
        if (got != want) fail(*kernel, "placed and decimal line differ", window, got, want);
        if (one_piece && got != model) {
            fail(*kernel, "placed line and literal model differ", window, got, model);
        }
    }
    return 0;
}
