// Bytes out: checked writes of whole buffers of output lines, the gate they
// pass through, and console text whose line feeds are written as carriage
// return + line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/system.h"

struct write_outcome {
    std::size_t written = 0;  // bytes that reached the file, from the first on
    bool failed = false;      // the system refused the rest
    system_failure failure;   // why, when it failed
};

// Length of the whole lines at the start of the first n bytes of a buffer
// of output lines.  A line's only line feed is its last byte: the fields are
// digits, signs, full stops and blanks.
[[nodiscard]] std::size_t whole_lines_length(const char* lines, std::size_t n);

// Writes n bytes of whole lines (a line's only line feed is its last byte)
// to the output file fd, from the start of a line, resuming after short
// writes, and tells how far it got.  When the system reports an error (disk
// full, file size limit, I/O error, closed pipe), the bytes before it may
// already be in the file; where the file can be cut back, the part of a
// line among them is cut off again, so that the file ends on a whole line.
// Every such write passes through the output gate, one at a time; the cost
// is one uncontended lock per buffer.
[[nodiscard]] write_outcome write_counted(int fd, const char* data, std::size_t n);

// Cuts the last `bytes` bytes written to the output file fd off again: the
// file then ends that far before the descriptor's position, which stays
// where it is.  False when the output cannot be cut (a pipe or a device
// keeps what it got).
[[nodiscard]] bool take_back_written(int fd, std::uint64_t bytes);

// Closes the output gate for good, for a process about to end on an
// interruption: no write_counted starts after it (they wait for ever), so
// no output gets the first part of a buffer it would not get whole.  A
// write under way is not waited for: it goes on until the process ends,
// and may be cut short there, in a line, when the output does not take it
// in time (a pipe nobody reads).
void close_output_gate();

// Writes all n bytes to fd, resuming after short writes.  Returns false
// when the system reports an error.  Not gated: for the console.
[[nodiscard]] bool write_all(int fd, const char* data, std::size_t n);

// Writes text to fd with every line feed written as CR LF.
[[nodiscard]] bool write_text(int fd, std::string_view text);
