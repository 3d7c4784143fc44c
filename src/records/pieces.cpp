#include "records/pieces.h"

#include <string_view>

std::size_t whole_pieces_prefix(const char* buf, std::size_t n, bool source_ended) {
    if (source_ended) return n;
    // Everything up to the last line feed is whole lines.  The carriage
    // return of a CR LF pair always stays on the same side as its line feed.
    // The search runs backwards from the end, where the last line feed of a
    // chunk lies within one line.
    const std::size_t last_nl = std::string_view(buf, n).rfind('\n');
    const std::size_t line_start = last_nl == std::string_view::npos ? 0 : last_nl + 1;

    // After it, the bytes are the start of one long line, with no line feed:
    // its full pieces can go too.  A piece that ends at the last byte read
    // is whole unless that byte is a carriage return, which a line feed
    // still to come would make a line end, and the piece one character
    // shorter.  Any other byte after a cut has been seen, and is no line
    // feed.
    const std::size_t rest = n - line_start;
    std::size_t full = rest / max_piece_chars * max_piece_chars;
    if (full != 0 && full == rest && buf[n - 1] == '\r') full -= max_piece_chars;
    return line_start + full;
}
