// Pieces: the source text cut into the units that become records.
//
// A carriage return directly followed by a line feed is one line end; any
// other carriage return is an ordinary character.  A piece ends after a line
// end, after max_piece_chars characters (the line end counted), or at the end
// of the source.  So a line of exactly max_piece_chars characters gives a
// full piece and then a piece holding only its line end, and a line feed at
// the very end of the source yields no further piece.
#pragma once

#include <cstddef>
#include <cstring>

// Longest piece, in characters, its line feed counted.
inline constexpr std::size_t max_piece_chars = 2047;

// A piece as its content characters (line end excluded) plus whether a line
// end follows them.  The content points into the source bytes unchanged:
// inside a line, raw bytes and characters are the same.
struct piece {
    const char* content;
    std::size_t length;
    bool ends_line;
};

// Length of the longest prefix of the n source bytes at buf (which start at a
// piece boundary) that consists of whole pieces, so that its pieces do not
// depend on bytes not yet read.  `source_ended` says no byte follows buf[n-1].
// Every whole piece is in it: the full pieces of a line after the last line
// feed too, the last of them ending at buf[n-1] unless that byte is a
// carriage return, which a line feed still to come would pair with.
// Returns 0 when more bytes are needed; a buffer holding more than
// max_piece_chars bytes always yields a non-empty prefix.
std::size_t whole_pieces_prefix(const char* buf, std::size_t n, bool source_ended);

// Calls on_piece for the pieces of the line starting at p (all of them, up
// to its line end or to end) and returns where the next line starts.
template <class OnPiece>
const char* pieces_of_line(const char* p, const char* end, OnPiece&& on_piece) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const bool ends_line = nl != nullptr;
    const char* content_end = ends_line ? nl : end;
    if (ends_line && content_end != p && content_end[-1] == '\r') --content_end;

    std::size_t length = content_end - p;
    // A piece that ends a line holds at most max_piece_chars - 1 content
    // characters; longer content is cut into full pieces first.
    while (length >= max_piece_chars) {
        on_piece(piece{p, max_piece_chars, false});
        p += max_piece_chars;
        length -= max_piece_chars;
    }
    if (ends_line) {
        on_piece(piece{p, length, true});
        return nl + 1;
    }
    if (length != 0) on_piece(piece{p, length, false});
    return end;
}

// Calls on_piece(const piece&) for every piece of [begin, end), in order.
// The range must start at a piece boundary and be a whole-pieces prefix as
// whole_pieces_prefix returns it.
template <class OnPiece>
void for_each_piece(const char* begin, const char* end, OnPiece&& on_piece) {
    for (const char* p = begin; p != end;) p = pieces_of_line(p, end, on_piece);
}
