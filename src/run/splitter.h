// The record loop: source bytes in, every piece scanned, routed by its key
// field and written as one line to the positive or the negative output, in
// source order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "system/system.h"

struct progress_counters;  // progress.h

struct split_options {
    // Worker threads; 0 picks one per core, at most eight.  With 1 everything
    // runs on the calling thread.  The output does not depend on it.
    unsigned threads = 0;
    // Source bytes a worker takes at a time (at least max_piece_chars + 1);
    // 0 sizes them by the number of workers.
    std::size_t chunk_bytes = 0;
    // Largest single read of the source.
    std::size_t read_bytes = std::size_t{1} << 20;
    // Size of each buffer of output lines that is written in one piece
    // (at least two lines); 0 sizes them by the number of workers.
    std::size_t output_bytes = 0;
    // Bytes of the source read at most, from its position at the start; the
    // source ends there as at its end.  All of it by default.
    std::uint64_t byte_limit = UINT64_MAX;
    // Counters for a progress display, added to once per chunk; none when null.
    progress_counters* progress = nullptr;
};

enum class split_status { done, read_failed, write_failed, no_memory, interrupted };

// The outputs, as indexes of split_result::whole_line_bytes and
// split_result::failed_output.
inline constexpr int positive_output = 0;
inline constexpr int negative_output = 1;

struct split_result {
    split_status status = split_status::done;
    std::int64_t positive_count = 0;
    std::int64_t negative_count = 0;
    // Bytes of whole lines left in each output.  After a failed write an
    // output that cannot be cut back (a pipe, a device) may hold more: part
    // of a line, or lines of records after the failing one.
    std::uint64_t whole_line_bytes[2] = {0, 0};
    // After a read or write failure, why.
    system_failure failure;
    // After a write failure, the output that refused the bytes.
    int failed_output = -1;
    // Whether the source ended at its first 0x1A, and the bytes read in
    // front of it (from the start position).
    bool met_end_mark = false;
    std::uint64_t bytes_before_end = 0;
    // The bytes taken from the source: after the end mark, also the mark and
    // what the read that met it took in after it.
    std::uint64_t bytes_taken = 0;
};

struct split_memory;  // split_memory.h

// Everything a run needs from the heap, obtained before any file is touched,
// so that a run that cannot have it fails before it has emptied an output.
// The threads are started by the run: the workers and a writing thread.  One
// that cannot be started is no failure: the run goes on with those it has,
// down to the calling thread alone.
class prepared_split {
  public:
    explicit prepared_split(const split_options& options = {});
    ~prepared_split();
    prepared_split(const prepared_split&) = delete;
    prepared_split& operator=(const prepared_split&) = delete;

    // False when the memory could not be had; such a split cannot be run.
    [[nodiscard]] bool ready() const { return memory_ != nullptr; }

  private:
    friend split_result read_first_bytes(prepared_split&, int);
    friend split_result split_source(prepared_split&, int, int, int);
    std::unique_ptr<split_memory> memory_;
};

// Reads the source from source_fd until it has given its first bytes or
// its end, and keeps them for split_source: a source that cannot give even
// that much (a descriptor open for writing only, a device that fails every
// read) is found before the caller empties an output.  The status is done,
// read_failed with the failure, or no_memory for a split that is not ready.
// Made once; split_source makes it itself when it was not made.
[[nodiscard]] split_result read_first_bytes(prepared_split& prepared, int source_fd);

// Reads the source from source_fd to its end and writes every record's line
// to positive_fd or negative_fd.  Stops at the first read or write error;
// what was written before stays written.  A regular file that ends shorter
// than it was at the start of the run is a read error.  When a write fails,
// the other output still gets its lines of the records before the failing
// line, and no others where it can be cut back: both cover the same
// stretch of the source.  Stops reading at a request to stop
// (watch_for_interruption, stop_split_for_interruption), writes the whole
// pieces read and gives `interrupted`.  The descriptors are not closed.
// A prepared split is run once; one that is not ready gives no_memory.
[[nodiscard]] split_result split_source(prepared_split& prepared, int source_fd, int positive_fd,
                                        int negative_fd);

// Prepares and runs a split in one step.
[[nodiscard]] split_result split_source(int source_fd, int positive_fd, int negative_fd,
                                        const split_options& options = {});

// For the thread that takes a request to stop (watch_for_interruption),
// once it has come: every split that has read records (from its first
// bytes on) reads no more, and writes the lines of every whole piece it has
// read, as far as the outputs take them; a piece after the last line end is
// no record yet.  Returns true once they are written, false when
// `deadline` comes first or give_up() says to stop waiting (asked every
// few milliseconds).  At once when no split holds records.
bool stop_split_for_interruption(std::chrono::steady_clock::time_point deadline, bool (*give_up)());
