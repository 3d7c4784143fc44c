// The record loop: source bytes in, every piece scanned, routed by its key
// field and written as one line to the positive or the negative output, in
// source order.
#pragma once

#include <cstddef>
#include <cstdint>

struct progress_counters;  // progress.h

struct split_options {
    // Worker threads; 0 picks one per core.  With 1 everything runs on the
    // calling thread.  The output does not depend on it.
    unsigned threads = 0;
    // Source bytes a worker takes at a time (at least max_piece_chars + 1).
    std::size_t chunk_bytes = std::size_t{1} << 20;
    // Largest single read of the source.
    std::size_t read_bytes = std::size_t{1} << 20;
    // Output a worker gathers per file before writing it.
    std::size_t output_bytes = std::size_t{1} << 18;
    // Counters for a progress display, added to once per chunk; none when null.
    progress_counters* progress = nullptr;
};

enum class split_status { done, read_failed, write_failed };

struct split_result {
    split_status status = split_status::done;
    std::int64_t positive_count = 0;
    std::int64_t negative_count = 0;
};

// Reads the source from source_fd to its end and writes every record's line
// to positive_fd or negative_fd.  Stops at the first read or write error;
// what was written before stays written.  The descriptors are not closed.
split_result split_source(int source_fd, int positive_fd, int negative_fd,
                          const split_options& options = {});
