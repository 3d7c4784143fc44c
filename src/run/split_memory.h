// The memory plan of a run: how many workers, chunk buffers and output
// buffers, and their sizes; everything a run needs from the heap, obtained
// before any file is touched (prepared_split, splitter.h).  Memory is
// bounded by the chunk buffers and the writer's buffers and routes,
// whatever the source.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "run/ordered_writer.h"
#include "run/source_reader.h"
#include "run/splitter.h"
#include "run/worker_pool.h"

struct split_memory {
    split_options options;  // with workable sizes
    unsigned workers = 1;   // wanted; 1 means the calling thread does the work
    std::vector<std::unique_ptr<char[]>> chunk_buffers;
    std::unique_ptr<char[]> carry;  // bytes after a chunk's last whole piece
    std::vector<worker_state> states;
    std::unique_ptr<ordered_writer> writer;
    // Room for the run's bookkeeping, reserved here so the run never grows it.
    std::vector<char*> free_chunk_buffers;
    std::vector<chunk_job> job_ring;  // one slot per chunk buffer
    std::vector<std::thread> threads;
    // The source, once its first bytes have been read into `carry`.
    source_reader reader;
    bool reading = false;
    source_read first_read;
    // Whether records have been read that stop_split_for_interruption
    // waits for: from the first bytes until the run has written them.
    bool holds_records = false;

    ~split_memory();
};
