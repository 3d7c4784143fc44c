// Records to lines: a chunk of whole pieces in, one output line per piece
// out, each put in the buffer of the output its key field routes it to.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for output lines in one buffer per output, indexed by whether the
// line goes to the negative output.
struct line_room {
    char* next[2];                     // where each buffer's next line goes
    char* last_start[2];               // the last place a line of max_output_line bytes fits
    std::int64_t records[2] = {0, 0};  // lines put so far, by output
    // Called when either buffer may not hold another line: makes room,
    // setting next and last_start anew, and returns true; or returns false,
    // and the chunk stops there.
    bool (*make_room)(line_room& room, void* context) = nullptr;
    void* context = nullptr;
};

// Puts the output line of every piece of [begin, end) (a whole-pieces prefix
// starting at a piece boundary) in `room`, in source order.  Returns false
// when make_room refused; the lines put before it stay put.
[[nodiscard]] bool format_chunk(const char* begin, const char* end, line_room& room);
