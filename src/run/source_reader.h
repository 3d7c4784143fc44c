// Bytes in: the source read strictly sequentially, in blocks, as plain bytes.
//
// The source is a text file whose first byte 0x1A ends it for good: nothing
// from that byte on is ever delivered.  Every other byte, zero and 0x80-0xFF
// included, is delivered unchanged.  Works the same on files, pipes and
// terminals, since nothing but plain reads of the system layer are used.
//
// A regular file that ends shorter than it was when its reading began has
// lost bytes that were meant to be read: that end is a read failure, never
// the end of the source.  One that grows is read to its new end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

// Byte that marks the end of a text file wherever it stands.
inline constexpr char end_of_text_mark = 0x1A;

struct source_reader {
    int fd = -1;
    bool at_end = false;  // end of file or the end mark has been reached
    // Set by start_reading for a regular file: its size then, which its end
    // must not fall short of.
    bool size_known = false;
    std::uint64_t size_at_start = 0;
    // Bytes still to be read before the source ends: all of them unless a
    // byte range was asked for (start_reading's `limit`).
    std::uint64_t bytes_left = UINT64_MAX;
    // Bytes delivered so far, and whether the end mark ended the source.
    std::uint64_t delivered = 0;
    // Bytes read from the file so far: those delivered, and from the end
    // mark on whatever the read that met it took in.
    std::uint64_t taken = 0;
    bool met_end_mark = false;
};

// A reader of fd from its current position on, which knows the size of a
// regular file; with `limit`, the source ends after that many bytes.
[[nodiscard]] source_reader start_reading(int fd, std::uint64_t limit = UINT64_MAX);

struct source_read {
    std::size_t stored = 0;  // bytes put in the buffer; 0 once the source has ended
    bool failed = false;     // the system reported an error, or the file shrank
    system_failure failure;  // why, when it failed
};

// Reads at most `capacity` bytes of the source into buf.  Stores fewer bytes
// than asked whenever one read of the system returns fewer; callers loop.
// After a failure, at_end is set and nothing more is read.
[[nodiscard]] source_read read_source(source_reader& reader, char* buf, std::size_t capacity);
