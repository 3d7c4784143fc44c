// Bytes in: the source read strictly sequentially, in blocks, as plain bytes.
//
// The source is a text file whose first byte 0x1A ends it for good: nothing
// from that byte on is ever delivered.  Every other byte, zero and 0x80-0xFF
// included, is delivered unchanged.  Works the same on files, pipes and
// terminals, since nothing but a plain read of the system layer is used.
#pragma once

#include <cstddef>

// Byte that marks the end of a text file wherever it stands.
inline constexpr char end_of_text_mark = 0x1A;

struct source_reader {
    int fd = -1;
    bool at_end = false;  // end of file or the end mark has been reached
};

inline constexpr long source_read_error = -1;

// Reads at most `capacity` bytes of the source into buf and returns how many
// it stored: 0 once the source has ended, source_read_error when the system
// reports a read error.  Returns fewer bytes than asked whenever one read
// of the system returns fewer; callers loop.
[[nodiscard]] long read_source(source_reader& reader, char* buf, std::size_t capacity);
