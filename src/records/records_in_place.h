// Records read where they stand: the pieces of a chunk, with each line that
// is one piece classified in place and its line end found in the same
// window.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "records/byte_search.h"
#include "records/column_layout.h"
#include "records/column_masks.h"
#include "records/pieces.h"
#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {

// The masks of a record's own first `length` columns (length <= record_columns),
// every later column taken as a blank: what classify_columns gives for a
// copy of those characters followed by blanks.
[[nodiscard, gnu::always_inline]] inline column_masks own_columns(const column_masks& window,
                                                                  unsigned length) {
    const std::uint64_t own = (std::uint64_t{1} << length) - 1;
    return {window.digits & own,      window.zeros & own,   window.separators & own,
            window.minus_signs & own, window.blanks | ~own, 0};
}

// The same for a record of at least record_columns characters.
[[nodiscard]] inline column_masks record_columns_only(const column_masks& window) {
    return own_columns(window, record_columns);
}

// A line read in place: its first record_copy_bytes bytes, the masks of its
// first record_window bytes as they stand (the line end and what follows
// included), and how many of its characters the fields read: all
// record_columns of them, or fewer for a line that ends before.
struct line_in_place {
    const char* columns;
    column_masks window;
    unsigned length;
};

// Where the line starting at p ends (the address after its line feed) and
// its content length (less a carriage return right before the line feed),
// when it is one piece; nullptr otherwise.  `line_feeds` are the line feeds
// among its first record_window bytes; end - p must exceed record_window.
// A line feed in the window leaves at most record_window - 1 characters,
// fewer than a piece holds.
[[nodiscard, gnu::always_inline]] inline const char* line_end(const char* p, const char* end,
                                                              std::uint64_t line_feeds,
                                                              std::size_t* length) {
    static_assert(record_window < max_piece_chars);
    // The usual line: its columns and CR LF.
    const int first_line_feed = std::countr_zero(line_feeds);
    if (first_line_feed == record_columns + 1 && p[record_columns] == '\r') {
        *length = record_columns;
        return p + record_columns + 2;
    }
    const char* nl =
        line_feeds != 0 ? p + first_line_feed : find_byte(p + record_window, end, '\n');
    if (nl == nullptr) return nullptr;  // the source's last line, without a line end
    const std::size_t before = static_cast<std::size_t>(nl - p);
    *length = before - (before != 0 && nl[-1] == '\r');
    if (*length >= max_piece_chars) return nullptr;
    return nl + 1;
}

// Calls, in order, for every piece of [begin, end) (a whole-pieces prefix
// starting at a piece boundary, as for for_each_piece), until a call
// returns false:
//   - on_line(const line_in_place&) for a piece that is a whole line and
//     whose first record_copy_bytes bytes lie inside [begin, end), with the
//     columns read in place;
//   - on_piece(const piece&) for every other piece.
// Returns false when a call did.  The pieces are those of for_each_piece.
// A line that is one piece ends at its first line feed and holds every byte
// before it, less a carriage return right before it; line_end finds the
// same line feed, from the window's mask when it lies in the window, and
// takes the line only when it is one piece.  Its first min(length,
// record_columns) bytes are then the piece's own, so own_columns(window,
// that many) are the masks of format_piece's copy, whose later columns are
// blanks.
template <class OnLine, class OnPiece>
bool for_each_line(const char* begin, const char* end, OnLine&& on_line, OnPiece&& on_piece) {
    const char* p = begin;
    while (p != end) {
        if (static_cast<std::size_t>(end - p) >= record_copy_bytes) {
            const column_masks window = classify_columns(p);
            std::size_t length;
            if (const char* next = line_end(p, end, window.line_feeds, &length)) {
                const unsigned own =
                    length < record_columns ? static_cast<unsigned>(length) : record_columns;
                if (!on_line(line_in_place{p, window, own})) return false;
                p = next;
                continue;
            }
        }
        bool going = true;
        p = pieces_of_line(p, end, [&](const piece& piece) {
            if (going) going = on_piece(piece);
        });
        if (!going) return false;
    }
    return true;
}

}  // namespace TERVALEN_ISA_NAMESPACE
