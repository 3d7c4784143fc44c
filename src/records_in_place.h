// Records read where they stand: the pieces of a chunk, with the usual
// record classified in place and its line end found in the same window.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_search.h"
#include "column_layout.h"
#include "column_masks.h"
#include "pieces.h"
#include "simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {

// The masks of a record's own columns, every column from record_columns on
// taken as a blank: what classify_columns gives for a copy of the record's
// first record_columns characters followed by blanks.
[[nodiscard]] inline column_masks record_columns_only(const column_masks& window) {
    constexpr std::uint64_t own = (std::uint64_t{1} << record_columns) - 1;
    return {window.digits & own,      window.zeros & own,   window.separators & own,
            window.minus_signs & own, window.blanks | ~own, 0};
}

// Where the line starting at p ends (the address after its line feed) when
// it is one piece of at least record_columns characters before its line
// end; nullptr otherwise.  `line_feeds` are the line feeds among its first
// record_window bytes; end - p must exceed record_window.
[[nodiscard]] inline const char* record_line_end(const char* p, const char* end,
                                                 std::uint64_t line_feeds) {
    const char* nl = line_feeds != 0 ? p + std::countr_zero(line_feeds)
                                     : find_byte(p + record_window, end, '\n');
    if (nl == nullptr) return nullptr;  // the source's last line, without a line end
    const std::size_t before = static_cast<std::size_t>(nl - p);
    if (before < record_columns) return nullptr;
    const std::size_t length = before - (p[before - 1] == '\r');
    if (length < record_columns || length >= max_piece_chars) return nullptr;
    return nl + 1;
}

// Calls, in order, for every piece of [begin, end) (a whole-pieces prefix
// starting at a piece boundary, as for for_each_piece):
//   - on_record(const char* columns, const column_masks& masks) for a
//     piece that is a whole line of at least record_columns characters and
//     whose first record_copy_bytes bytes lie inside [begin, end), with the
//     columns read in place (format_record's terms);
//   - on_piece(const piece&) for every other piece.
// The pieces are those of for_each_piece.  A line that is one piece ends at
// its first line feed and holds every byte before it, less a carriage
// return right before it; record_line_end finds the same line feed, from
// the window's mask when it lies in the window, and takes the line only
// when it is one piece of at least record_columns characters.  Its first
// record_columns bytes are then the piece's own, so their masks are those
// of format_piece's copy, whose later columns are blanks.
template <class OnRecord, class OnPiece>
void for_each_record(const char* begin, const char* end, OnRecord&& on_record, OnPiece&& on_piece) {
    const char* p = begin;
    while (p != end) {
        if (static_cast<std::size_t>(end - p) >= record_copy_bytes) {
            const column_masks window = classify_columns(p);
            if (const char* next = record_line_end(p, end, window.line_feeds)) {
                on_record(p, record_columns_only(window));
                p = next;
                continue;
            }
        }
        p = pieces_of_line(p, end, on_piece);
    }
}

}  // namespace TERVALEN_ISA_NAMESPACE
