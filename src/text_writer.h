// Bytes out: checked writes of whole buffers, and text whose line feeds are
// written as carriage return + line feed.
#pragma once

#include <cstddef>
#include <string_view>

// Writes all n bytes to fd, resuming after short writes.  Returns false when the system reports an
// error (disk full, file size limit, I/O error, closed pipe).
[[nodiscard]] bool write_all(int fd, const char* data, std::size_t n);

// Writes text to fd with every line feed written as CR LF.
[[nodiscard]] bool write_text(int fd, std::string_view text);
