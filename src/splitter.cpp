#include "splitter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "output_line.h"
#include "pieces.h"
#include "progress.h"
#include "source_reader.h"
#include "text_writer.h"

// The reading thread cuts the source into chunks of whole pieces; workers
// turn chunks into output lines; each chunk's lines reach the files only when
// every earlier chunk's lines have, so the files hold the records in source
// order whatever the number of workers.  Memory is bounded by the chunk
// buffers and the workers' output buffers, whatever the source's size.

namespace {

struct chunk_job {
    char* bytes;
    std::size_t length;
    std::uint64_t sequence;  // position of the chunk in the source
};

// What all threads share.  One mutex guards everything; it is taken a few
// times per chunk, never per record.
struct split_run {
    int fd[2] = {-1, -1};  // positive file, negative file
    split_options options;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char*> free_buffers;
    std::deque<chunk_job> jobs;
    bool input_done = false;
    bool write_failed = false;
    std::uint64_t next_to_write = 0;  // sequence of the chunk whose turn it is
};

// A worker's output lines for one file, gathered before they are written.
struct output_buffer {
    std::unique_ptr<char[]> data;
    std::size_t used = 0;
    std::int64_t records = 0;
};

struct worker_state {
    // Indexed by whether the record goes to the negative file: picking the
    // buffer takes no branch, which would be mispredicted about as often as
    // the key's sign changes.
    output_buffer out[2];
};

// Waits until every chunk before `sequence` has been written.  Returns false
// when the run has failed and nothing more is to be written.
bool wait_for_turn(split_run& run, std::uint64_t sequence) {
    std::unique_lock lock(run.mutex);
    run.changed.wait(lock, [&] { return run.write_failed || run.next_to_write == sequence; });
    return !run.write_failed;
}

void pass_turn(split_run& run) {
    {
        std::lock_guard lock(run.mutex);
        ++run.next_to_write;
    }
    run.changed.notify_all();
}

// Writes both buffers; the caller holds the turn.
bool write_out(split_run& run, worker_state& state) {
    const bool ok = write_all(run.fd[0], state.out[0].data.get(), state.out[0].used) &&
                    write_all(run.fd[1], state.out[1].data.get(), state.out[1].used);
    state.out[0].used = 0;
    state.out[1].used = 0;
    if (!ok) {
        {
            std::lock_guard lock(run.mutex);
            run.write_failed = true;
        }
        run.changed.notify_all();
    }
    return ok;
}

// Turns one chunk into output lines and writes them in turn.
void process_chunk(split_run& run, worker_state& state, const chunk_job& job) {
    const std::size_t capacity = run.options.output_bytes;
    bool failed = false;
    const std::int64_t records_before = state.out[0].records + state.out[1].records;
    for_each_piece(job.bytes, job.bytes + job.length, [&](const piece& p) {
        if (failed) return;
        if (capacity - state.out[0].used < max_output_line ||
            capacity - state.out[1].used < max_output_line) {
            // Full before the chunk ends: write what there is once the
            // earlier chunks are out, and keep the turn.
            failed = !wait_for_turn(run, job.sequence) || !write_out(run, state);
            if (failed) return;
        }
        char* const destination[2] = {state.out[0].data.get() + state.out[0].used,
                                      state.out[1].data.get() + state.out[1].used};
        bool negative;
        const std::size_t length = format_piece(p, destination, &negative);
        output_buffer& out = state.out[negative];
        out.used += length;
        ++out.records;
    });
    if (run.options.progress != nullptr) {
        run.options.progress->records.fetch_add(
            static_cast<std::uint64_t>(state.out[0].records + state.out[1].records -
                                       records_before),
            std::memory_order_relaxed);
    }
    if (!failed && wait_for_turn(run, job.sequence) && write_out(run, state)) pass_turn(run);
}

void return_buffer(split_run& run, char* buffer) {
    {
        std::lock_guard lock(run.mutex);
        run.free_buffers.push_back(buffer);
    }
    run.changed.notify_all();
}

void work(split_run& run, worker_state& state) {
    for (;;) {
        chunk_job job;
        bool failed;
        {
            std::unique_lock lock(run.mutex);
            run.changed.wait(lock, [&] { return !run.jobs.empty() || run.input_done; });
            if (run.jobs.empty()) return;
            job = run.jobs.front();
            run.jobs.pop_front();
            failed = run.write_failed;
        }
        if (!failed) process_chunk(run, state, job);
        return_buffer(run, job.bytes);
    }
}

// Takes a free chunk buffer; nullptr once the run has failed.
char* take_buffer(split_run& run) {
    std::unique_lock lock(run.mutex);
    run.changed.wait(lock, [&] { return run.write_failed || !run.free_buffers.empty(); });
    if (run.write_failed) return nullptr;
    char* buffer = run.free_buffers.back();
    run.free_buffers.pop_back();
    return buffer;
}

worker_state make_worker_state(std::size_t output_bytes) {
    worker_state state;
    for (output_buffer& out : state.out)
        out.data = std::make_unique_for_overwrite<char[]>(output_bytes);
    return state;
}

unsigned worker_count(unsigned asked) {
    if (asked != 0) return asked;
    // More workers than this would add memory (a chunk and two output buffers
    // each) without speed: the disk and the ordered writes set the pace.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
}

// Reads into buffer from `filled` on until it holds chunk_bytes bytes or the
// source has ended.  Returns false on a read error.
bool fill_chunk(source_reader& reader, char* buffer, std::size_t* filled,
                const split_options& options) {
    while (*filled < options.chunk_bytes && !reader.at_end) {
        const long got = read_source(reader, buffer + *filled,
                                     std::min(options.read_bytes, options.chunk_bytes - *filled));
        if (got == source_read_error) return false;
        *filled += static_cast<std::size_t>(got);
    }
    return true;
}

// Has a chunk processed: on this thread when there are no workers, or by the
// next free worker.
void hand_over(split_run& run, worker_state* inline_state, const chunk_job& job) {
    if (inline_state != nullptr) {
        process_chunk(run, *inline_state, job);
        return_buffer(run, job.bytes);
        return;
    }
    {
        std::lock_guard lock(run.mutex);
        run.jobs.push_back(job);
    }
    run.changed.notify_all();
}

}  // namespace

split_result split_source(int source_fd, int positive_fd, int negative_fd,
                          const split_options& options) {
    split_run run;
    run.fd[0] = positive_fd;
    run.fd[1] = negative_fd;
    run.options = options;
    run.options.chunk_bytes = std::max(options.chunk_bytes, max_piece_chars + 1);
    run.options.read_bytes = std::max<std::size_t>(options.read_bytes, 1);
    run.options.output_bytes = std::max(options.output_bytes, 2 * max_output_line);
    const std::size_t chunk_bytes = run.options.chunk_bytes;

    const unsigned workers = worker_count(options.threads);
    const bool inline_work = workers == 1;
    // Each worker holds one chunk, one more waits, and the reader fills one.
    const std::size_t buffer_count = inline_work ? 1 : workers + 2;
    std::vector<std::unique_ptr<char[]>> buffers;
    for (std::size_t i = 0; i < buffer_count; ++i) {
        buffers.push_back(std::make_unique_for_overwrite<char[]>(chunk_bytes));
        run.free_buffers.push_back(buffers.back().get());
    }

    std::vector<worker_state> states;
    for (unsigned i = 0; i < workers; ++i)
        states.push_back(make_worker_state(run.options.output_bytes));
    std::vector<std::thread> threads;
    if (!inline_work) {
        for (unsigned i = 0; i < workers; ++i)
            threads.emplace_back(work, std::ref(run), std::ref(states[i]));
    }

    // Bytes after the last whole piece of a chunk start the next chunk.
    const auto carry = std::make_unique_for_overwrite<char[]>(chunk_bytes);
    std::size_t carried = 0;
    source_reader reader{source_fd};
    bool read_failed = false;
    for (std::uint64_t sequence = 0; !read_failed && !(reader.at_end && carried == 0);) {
        char* buffer = take_buffer(run);
        if (buffer == nullptr) break;
        std::memcpy(buffer, carry.get(), carried);
        std::size_t filled = carried;
        read_failed = !fill_chunk(reader, buffer, &filled, run.options);
        if (run.options.progress != nullptr) {
            run.options.progress->bytes_read.fetch_add(filled - carried, std::memory_order_relaxed);
        }
        // After a read error the whole pieces read before it are still
        // written; an incomplete last line is not.
        const std::size_t whole =
            whole_pieces_prefix(buffer, filled, reader.at_end && !read_failed);
        carried = filled - whole;
        std::memcpy(carry.get(), buffer + whole, carried);
        if (whole == 0) {
            return_buffer(run, buffer);
        } else {
            hand_over(run, inline_work ? &states[0] : nullptr, {buffer, whole, sequence++});
        }
    }

    {
        std::lock_guard lock(run.mutex);
        run.input_done = true;
    }
    run.changed.notify_all();
    for (std::thread& t : threads) t.join();

    split_result result;
    for (const worker_state& state : states) {
        result.positive_count += state.out[0].records;
        result.negative_count += state.out[1].records;
    }
    if (run.write_failed) {
        result.status = split_status::write_failed;
    } else if (read_failed) {
        result.status = split_status::read_failed;
    }
    return result;
}
