// Bytes out: checked writes of whole buffers, and text whose line feeds are
// written as carriage return + line feed.
#pragma once

#include <cstddef>
#include <string_view>

#include "system.h"

struct write_outcome {
    std::size_t written = 0;  // bytes that reached the file, from the first on
    bool failed = false;      // the system refused the rest
    system_failure failure;   // why, when it failed
};

// Writes the n bytes to fd, resuming after short writes, and tells how far
// it got: when the system reports an error (disk full, file size limit, I/O
// error, closed pipe), the bytes before it may already be in the file.
[[nodiscard]] write_outcome write_counted(int fd, const char* data, std::size_t n);

// Writes all n bytes to fd, as write_counted.  Returns false when the system
// reports an error.
[[nodiscard]] bool write_all(int fd, const char* data, std::size_t n);

// Writes text to fd with every line feed written as CR LF.
[[nodiscard]] bool write_text(int fd, std::string_view text);
