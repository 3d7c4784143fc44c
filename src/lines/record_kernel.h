// Records to lines: a chunk of whole pieces in, one output line per piece
// out, each put in the buffer of the output its key field routes it to.
//
// The work is done by a record kernel: the record loop, the classifier, the
// routing and the line writers, written once (record_kernel_body.h) and
// compiled once per instruction set.  One kernel runs for the whole run,
// chosen before the records are split; every kernel writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "numbers/number_text.h"
#include "record_kernel_list.h"
#include "records/column_layout.h"
#include "records/column_masks.h"
#include "records/pieces.h"

// An output line is five number texts, each at least its width, plus CR LF;
// the field writers may store a few blanks more than they keep.
inline constexpr std::size_t max_output_line = record_field_count * max_field_text + 2;

// What the record loop notes of each record's line, one entry a record in
// source order: twice the line's length, plus one when it went to the
// negative output (one address computation in the loop).  With the routes
// of a chunk the lines of each output can be told apart by counting,
// without the source bytes or the lines.
using record_route = std::uint16_t;
inline constexpr record_route route_of(bool negative, std::size_t length) {
    return static_cast<record_route>(length * 2 + negative);
}
inline constexpr bool route_is_negative(record_route route) {
    return (route & 1) != 0;
}
inline constexpr std::size_t route_line_length(record_route route) {
    return route >> 1;
}
static_assert(max_output_line * 2 + 1 <= 0xffff, "a route holds any line's length");

// Room for output lines in one buffer per output, indexed by whether the
// line goes to the negative output.
struct line_room {
    char* next[2];                     // where each buffer's next line goes
    char* last_start[2];               // the last place a line of max_output_line bytes fits
    std::int64_t records[2] = {0, 0};  // lines put so far, by output
    // Where the next record's route goes; room for one per piece of the
    // chunk (at most one per source byte).  Moved on past the routes put.
    record_route* routes = nullptr;
    // Called when either buffer may not hold another line: makes room,
    // setting next and last_start anew, and returns true; or returns false,
    // and the chunk stops there.
    bool (*make_room)(line_room& room, void* context) = nullptr;
    void* context = nullptr;
};

// Puts the output line of every piece of [begin, end) (a whole-pieces prefix
// starting at a piece boundary) in `room`, in source order, with the active
// kernel.  Returns false when make_room refused; the lines put before it
// stay put.
[[nodiscard]] bool format_chunk(const char* begin, const char* end, line_room& room);

// Every kernel of the list (src/lines/record_kernels.txt), of every architecture,
// in its order, and each one's name as TERVALEN_KERNEL names it.
#define TERVALEN_KERNEL_KIND(name, by_default) name,
enum class record_kernel_kind { TERVALEN_EACH_LISTED_KERNEL(TERVALEN_KERNEL_KIND) };
#undef TERVALEN_KERNEL_KIND

#define TERVALEN_KERNEL_KIND(name, by_default) record_kernel_kind::name,
inline constexpr record_kernel_kind all_record_kernel_kinds[] = {
    TERVALEN_EACH_LISTED_KERNEL(TERVALEN_KERNEL_KIND)};
#undef TERVALEN_KERNEL_KIND

#define TERVALEN_KERNEL_NAME_TEXT(name, by_default) #name,
inline constexpr const char* record_kernel_names[] = {
    TERVALEN_EACH_LISTED_KERNEL(TERVALEN_KERNEL_NAME_TEXT)};
#undef TERVALEN_KERNEL_NAME_TEXT

// One kernel: format_chunk as above, its search for a byte, which the
// source reader takes too, and its parts on their own for the tests,
// fuzzing and benchmarks (format_piece in output_line.h, classify_columns
// in column_masks.h, write_placed_line in placed_line.h,
// write_decimal_field in decimal_field.h, scan_field_fast in scan_field.h),
// as this kernel compiles them.
struct record_kernel {
    record_kernel_kind kind;
    const char* name;       // as TERVALEN_KERNEL names it
    const char* placement;  // how write_placed_line places a text: "moves" or "shuffles"
    bool (*format_chunk)(const char* begin, const char* end, line_room& room);
    const char* (*find_byte)(const char* from, const char* end, char value);  // byte_search.h
    std::size_t (*format_piece)(const piece& p, char* const destination[2], bool* negative);
    column_masks (*classify_columns)(const char* columns);
    std::size_t (*write_placed_line)(const char* columns, const column_masks& masks, char* out);
    std::size_t (*write_decimal_field)(const char* text, int decimals, int width, char* out);
    double (*scan_field_fast)(const char* text);
};

// The kernel of that kind when this build has it and this processor can
// run it (its instructions, and the operating system keeping their
// registers); nullptr otherwise.
[[nodiscard]] const record_kernel* runnable_record_kernel(record_kernel_kind kind);

// The kernel format_chunk runs: the one TERVALEN_KERNEL names, read at the
// first use of a kernel; when it is unset, empty or refused, the widest
// kernel this processor runs that the list lets a run take unasked (AVX2,
// SSE2 or portable on x86-64, NEON on aarch64); or the one a test chose
// since.
[[nodiscard]] const record_kernel& active_record_kernel();

// Makes `kernel` (a runnable one) the one format_chunk runs.  Called by
// tests, before any chunk is formatted or between runs.
void use_record_kernel(const record_kernel& kernel);

// Why the value of TERVALEN_KERNEL cannot be used, for an error message
// that starts with the variable and its value; an empty string when it is
// unset, empty or names a kernel this processor runs.  main asks before any
// file is touched.
[[nodiscard]] std::string record_kernel_refusal();

// Makes the kernel `name` names (the default one for an empty name) the one
// format_chunk runs and returns an empty string; otherwise, with nothing
// changed, returns the reason, as record_kernel_refusal words it.
[[nodiscard]] std::string choose_record_kernel(std::string_view name);

// The kernel format_chunk runs and the kernels this processor runs, as
// `tervalen --version` shows them on its second line:
//     kernel: avx2 (this processor runs portable, sse2 and avx2)
[[nodiscard]] std::string record_kernels_line();
