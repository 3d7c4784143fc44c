// The workers and their job ring: chunks of whole pieces in, in source
// order, each turned into output lines by the next free worker (or by the
// reading thread when there are none) and handed to the ordered writer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct split_memory;  // split_memory.h
class ordered_writer;

struct chunk_job {
    char* bytes;
    std::size_t length;
    std::uint64_t sequence;  // position of the chunk in the source
};

struct worker_state {
    std::int64_t records[2] = {0, 0};  // lines made, by output
};

// What the reading thread and the workers share.  The mutex guards the job
// ring, the free chunk buffers and input_done; it is taken a few times per
// chunk, never per record.
struct split_run {
    explicit split_run(split_memory& memory);

    split_memory& memory;
    ordered_writer& writer;

    std::mutex mutex;
    std::condition_variable job_waiting;         // workers wait on it for a job
    std::condition_variable chunk_buffer_freed;  // the reading thread waits on it
    std::size_t job_head = 0;                    // first waiting job in memory.job_ring
    std::size_t job_count = 0;
    bool input_done = false;
};

// Takes a free chunk buffer, waiting for one to be let go; nullptr when a
// request to stop comes first.
[[nodiscard]] char* take_chunk_buffer(split_run& run);

// Puts back a chunk buffer: its worker is done with it, or it held no job.
void release_chunk_buffer(split_run& run, char* buffer);

// Has a chunk formatted: on this thread when there are no workers
// (inline_state is the calling thread's), or by the next free worker, which
// lets go of its buffer when it is done.
void hand_over_job(split_run& run, worker_state* inline_state, const chunk_job& job);

// Starts the writing thread and the workers, as many as the system allows.
// Returns how many workers run; none when the calling thread formats.
std::size_t start_threads(split_run& run, int positive_fd, int negative_fd);

// Lets the workers finish the jobs handed over, waits for them, and has
// every buffer they handed over written.
void finish_threads(split_run& run);
