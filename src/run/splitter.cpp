#include "run/splitter.h"

#include <memory>

#include "run/chunk_reader.h"
#include "run/ordered_writer.h"
#include "run/split_interruption.h"
#include "run/split_memory.h"
#include "run/worker_pool.h"

// The run: the calling thread reads the source and cuts it into chunks of
// whole pieces (chunk_reader.h); workers turn chunks into output lines in
// buffers that they hand to the ordered writer (worker_pool.h), which
// writes them in source order whatever the number of workers
// (ordered_writer.h).  Memory is bounded by the plan made before any file
// is touched (split_memory.h).
//
// A chunk buffer is read into again as soon as its worker is done with it:
// for the case that an output fails inside a chunk the writer keeps what it
// needs of it, the route of each record (record_route), not its bytes.

namespace {

split_result read_failure(const source_read& read) {
    split_result result;
    result.status = split_status::read_failed;
    result.failure = read.failure;
    return result;
}

split_result outcome(const split_run& run, const reading_end& read) {
    split_result result;
    for (const worker_state& state : run.memory.states) {
        result.positive_count += state.records[positive_output];
        result.negative_count += state.records[negative_output];
    }
    const write_report& written = run.writer.report();
    result.whole_line_bytes[0] = written.whole_line_bytes[0];
    result.whole_line_bytes[1] = written.whole_line_bytes[1];
    result.met_end_mark = run.memory.reader.met_end_mark;
    result.bytes_before_end = run.memory.reader.delivered;
    result.bytes_taken = run.memory.reader.taken;
    if (read.stopped || interruption_requested()) {
        result.status = split_status::interrupted;
    } else if (written.failed) {
        result.status = split_status::write_failed;
        result.failure = written.failure;
        result.failed_output = written.failed_output;
    } else if (read.failed_read.failed) {
        result.status = split_status::read_failed;
        result.failure = read.failed_read.failure;
    }
    return result;
}

}  // namespace

split_result read_first_bytes(prepared_split& prepared, int source_fd) {
    split_result result;
    if (!prepared.ready()) {
        result.status = split_status::no_memory;
        return result;
    }
    const source_read& first = begin_reading(*prepared.memory_, source_fd);
    return first.failed ? read_failure(first) : result;
}

split_result split_source(prepared_split& prepared, int source_fd, int positive_fd,
                          int negative_fd) {
    const split_result started = read_first_bytes(prepared, source_fd);
    if (started.status != split_status::done) return started;
    // Run once: the memory goes with this run and is freed at its end, and
    // with it the records it held.
    const std::unique_ptr<split_memory> memory = std::move(prepared.memory_);
    split_run run(*memory);
    note_running(&run);
    const bool no_workers = start_threads(run, positive_fd, negative_fd) == 0;
    const reading_end read =
        read_chunks(run, memory->reader, no_workers ? &memory->states[0] : nullptr);
    finish_threads(run);
    note_running(nullptr);
    return outcome(run, read);
}

split_result split_source(int source_fd, int positive_fd, int negative_fd,
                          const split_options& options) {
    prepared_split prepared(options);
    return split_source(prepared, source_fd, positive_fd, negative_fd);
}
