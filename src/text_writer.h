// Bytes out: checked writes of whole buffers of output lines, the gate they
// pass through, and console text whose line feeds are written as carriage
// return + line feed.
#pragma once

#include <cstddef>
#include <string_view>

#include "system.h"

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

// Closes the output gate for good: waits until no write_counted is under
// way, and lets none start after (they wait for ever), so the outputs end
// where a whole buffer of lines ended.  For a process about to end on an
// interruption.  Stops waiting, and returns false, once `give_up` says so;
// it is asked every few milliseconds while a write is under way.
bool close_output_gate(bool (*give_up)());

// Writes all n bytes to fd, resuming after short writes.  Returns false
// when the system reports an error.  Not gated: for the console.
[[nodiscard]] bool write_all(int fd, const char* data, std::size_t n);

// Writes text to fd with every line feed written as CR LF.
[[nodiscard]] bool write_text(int fd, std::string_view text);
