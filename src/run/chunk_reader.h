// The reading thread: the source in, chunks of whole pieces out, handed to
// the worker pool (worker_pool.h); the bytes after a chunk's last whole
// piece are carried over to the next.
//
// A source that can pause (a pipe, a terminal, a socket) does not hold up
// the records it has given: a chunk is handed over before it is full once
// its first record has waited partial_chunk_wait for more input.  An
// ordinary file is read as fast as it can be, into full chunks.
#pragma once

#include "run/source_reader.h"

struct split_memory;  // split_memory.h
struct split_run;     // worker_pool.h
struct worker_state;  // worker_pool.h

// One read of the source into the carry, where the first chunk starts;
// made once, later calls give the same read.
const source_read& begin_reading(split_memory& memory, int source_fd);

// How the reading ended, besides the source's end.
struct reading_end {
    source_read failed_read;  // a read that failed
    bool stopped = false;     // a request to stop came
};

// Reads the source to its end, or to the first read failure, write failure
// or request to stop, and hands over every whole piece read; inline_state
// is the calling thread's when it formats the chunks itself.
reading_end read_chunks(split_run& run, source_reader& reader, worker_state* inline_state);
