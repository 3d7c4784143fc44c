#include "records/pieces.h"

#include <string_view>

std::size_t whole_pieces_prefix(const char* buf, std::size_t n, bool source_ended) {
    if (source_ended) return n;
    // Everything up to the last line feed is whole lines.  The carriage
    // return of a CR LF pair always stays on the same side as its line feed.
    // The search runs backwards from the end, where the last line feed of a
    // chunk lies within one line.
    const std::size_t last_nl = std::string_view(buf, n).rfind('\n');
    if (last_nl != std::string_view::npos) return last_nl + 1;

    // No line end at all: the bytes are the start of one long line.  Full
    // pieces of it can go, as long as the byte after the cut has been seen:
    // a carriage return ending a piece would belong to a CR LF pair if a
    // line feed followed.  Here no line feed is in the buffer, so cutting
    // before buf[n-1] is always safe.
    if (n == 0) return 0;
    return (n - 1) / max_piece_chars * max_piece_chars;
}
