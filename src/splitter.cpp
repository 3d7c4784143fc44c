#include "splitter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "output_line.h"
#include "pieces.h"
#include "progress.h"
#include "record_kernel.h"
#include "source_reader.h"
#include "text_writer.h"

// The reading thread cuts the source into chunks of whole pieces; workers
// turn chunks into output lines; each chunk's lines reach the files only when
// every earlier chunk's lines have, so the files hold the records in source
// order whatever the number of workers.  Memory is bounded by the chunk
// buffers and the workers' output buffers, whatever the source's size; all of
// it is obtained before the run, which allocates nothing once it has begun.

namespace {

struct chunk_job {
    char* bytes;
    std::size_t length;
    std::uint64_t sequence;  // position of the chunk in the source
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

}  // namespace

struct split_memory {
    split_options options;  // with workable sizes
    unsigned workers = 1;   // wanted; 1 means the calling thread does the work
    std::vector<std::unique_ptr<char[]>> chunk_buffers;
    std::unique_ptr<char[]> carry;  // bytes after a chunk's last whole piece
    std::vector<worker_state> states;
    // Room for the run's bookkeeping, reserved here so the run never grows it.
    std::vector<char*> free_buffers;
    std::vector<chunk_job> job_ring;  // one slot per chunk buffer
    std::vector<std::thread> threads;
};

namespace {

// What all threads share.  One mutex guards everything but the fields
// marked otherwise; it is taken a few times per chunk, never per record.
struct split_run {
    split_run(split_memory& memory, int positive_fd, int negative_fd)
        : memory(memory), fd{positive_fd, negative_fd} {}

    split_memory& memory;
    int fd[2];  // positive file, negative file

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t job_head = 0;  // first waiting job in memory.job_ring
    std::size_t job_count = 0;
    bool input_done = false;
    bool write_failed = false;
    system_failure write_failure;
    int failed_output = -1;
    std::uint64_t next_to_write = 0;  // sequence of the chunk whose turn it is
    // Changed only by the thread that holds the turn to write.
    std::uint64_t whole_line_bytes[2] = {0, 0};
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

// Length of the whole lines at the start of the first n bytes of a buffer
// of output lines.  A line's only line feed is its last byte: the fields are
// digits, signs, full stops and blanks.
std::size_t whole_lines_length(const char* lines, std::size_t n) {
    const std::size_t last_end = std::string_view(lines, n).rfind('\n');
    return last_end == std::string_view::npos ? 0 : last_end + 1;
}

// Writes both buffers; the caller holds the turn.
bool write_out(split_run& run, worker_state& state) {
    for (int file : {positive_output, negative_output}) {
        output_buffer& out = state.out[file];
        const write_outcome put = write_counted(run.fd[file], out.data.get(), out.used);
        run.whole_line_bytes[file] += whole_lines_length(out.data.get(), put.written);
        if (put.failed) {
            state.out[0].used = 0;
            state.out[1].used = 0;
            {
                std::lock_guard lock(run.mutex);
                run.write_failed = true;
                run.write_failure = put.failure;
                run.failed_output = file;
            }
            run.changed.notify_all();
            return false;
        }
        out.used = 0;
    }
    return true;
}

// Makes room in a worker's full buffers by writing them, once every earlier
// chunk is out; the worker keeps the turn for the rest of its chunk.
struct room_context {
    split_run& run;
    worker_state& state;
    std::uint64_t sequence;
};

bool write_for_room(line_room& room, void* context) {
    room_context& c = *static_cast<room_context*>(context);
    for (int file : {positive_output, negative_output}) {
        c.state.out[file].used =
            static_cast<std::size_t>(room.next[file] - c.state.out[file].data.get());
    }
    const bool written = wait_for_turn(c.run, c.sequence) && write_out(c.run, c.state);
    for (int file : {positive_output, negative_output}) {
        room.next[file] = c.state.out[file].data.get() + c.state.out[file].used;
    }
    return written;
}

// Turns one chunk into output lines and writes them in turn.
void process_chunk(split_run& run, worker_state& state, const chunk_job& job) {
    const std::size_t capacity = run.memory.options.output_bytes;
    room_context context{run, state, job.sequence};
    line_room room;
    for (int file : {positive_output, negative_output}) {
        char* const data = state.out[file].data.get();
        room.next[file] = data + state.out[file].used;
        // capacity holds at least two lines
        room.last_start[file] = data + (capacity - max_output_line);
    }
    room.make_room = write_for_room;
    room.context = &context;
    const bool formatted = format_chunk(job.bytes, job.bytes + job.length, room);
    for (int file : {positive_output, negative_output}) {
        state.out[file].used =
            static_cast<std::size_t>(room.next[file] - state.out[file].data.get());
        state.out[file].records += room.records[file];
    }
    progress_counters* const progress = run.memory.options.progress;
    if (progress != nullptr) {
        const std::int64_t records = room.records[0] + room.records[1];
        progress->records.fetch_add(static_cast<std::uint64_t>(records), std::memory_order_relaxed);
    }
    if (formatted && wait_for_turn(run, job.sequence) && write_out(run, state)) pass_turn(run);
}

void return_buffer(split_run& run, char* buffer) {
    {
        std::lock_guard lock(run.mutex);
        run.memory.free_buffers.push_back(buffer);
    }
    run.changed.notify_all();
}

void work(split_run& run, worker_state& state) {
    std::vector<chunk_job>& ring = run.memory.job_ring;
    for (;;) {
        chunk_job job;
        bool failed;
        {
            std::unique_lock lock(run.mutex);
            run.changed.wait(lock, [&] { return run.job_count != 0 || run.input_done; });
            if (run.job_count == 0) return;
            job = ring[run.job_head];
            run.job_head = (run.job_head + 1) % ring.size();
            --run.job_count;
            failed = run.write_failed;
        }
        if (!failed) process_chunk(run, state, job);
        return_buffer(run, job.bytes);
    }
}

// Takes a free chunk buffer; nullptr once the run has failed.
char* take_buffer(split_run& run) {
    std::unique_lock lock(run.mutex);
    run.changed.wait(lock, [&] { return run.write_failed || !run.memory.free_buffers.empty(); });
    if (run.write_failed) return nullptr;
    char* buffer = run.memory.free_buffers.back();
    run.memory.free_buffers.pop_back();
    return buffer;
}

unsigned worker_count(unsigned asked) {
    if (asked != 0) return asked;
    // More workers than this would add memory (a chunk and two output buffers
    // each) without speed: the disk and the ordered writes set the pace.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
}

// Obtains all the memory of a run; throws std::bad_alloc when it cannot.
void obtain(split_memory& memory) {
    const std::size_t chunk_bytes = memory.options.chunk_bytes;
    // Each worker holds one chunk, one more waits, and the reader fills one.
    const std::size_t buffer_count = memory.workers == 1 ? 1 : memory.workers + 2;
    for (std::size_t i = 0; i < buffer_count; ++i) {
        memory.chunk_buffers.push_back(std::make_unique_for_overwrite<char[]>(chunk_bytes));
    }
    memory.carry = std::make_unique_for_overwrite<char[]>(chunk_bytes);
    memory.states.resize(memory.workers);
    for (worker_state& state : memory.states) {
        for (output_buffer& out : state.out)
            out.data = std::make_unique_for_overwrite<char[]>(memory.options.output_bytes);
    }
    memory.free_buffers.reserve(buffer_count);
    for (const auto& buffer : memory.chunk_buffers) memory.free_buffers.push_back(buffer.get());
    memory.job_ring.resize(buffer_count);
    memory.threads.reserve(memory.workers);
}

// Starts the workers, as many as the system allows.  Returns how many run;
// none when the calling thread is to do the work.
std::size_t start_workers(split_run& run) {
    split_memory& memory = run.memory;
    if (memory.workers == 1) return 0;
    for (worker_state& state : memory.states) {
        try {
            memory.threads.emplace_back(work, std::ref(run), std::ref(state));
        } catch (const std::system_error&) {
            break;  // no more threads (a process limit, or no memory for a stack)
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return memory.threads.size();
}

// Reads into buffer from `filled` on until it holds chunk_bytes bytes or the
// source has ended.  Returns false on a read error, and why in *failure.
bool fill_chunk(source_reader& reader, char* buffer, std::size_t* filled,
                const split_options& options, system_failure* failure) {
    while (*filled < options.chunk_bytes && !reader.at_end) {
        const long got = read_source(reader, buffer + *filled,
                                     std::min(options.read_bytes, options.chunk_bytes - *filled));
        if (got == source_read_error) {
            *failure = last_system_failure();
            return false;
        }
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
        std::vector<chunk_job>& ring = run.memory.job_ring;
        ring[(run.job_head + run.job_count) % ring.size()] = job;
        ++run.job_count;
    }
    run.changed.notify_all();
}

// Lets the workers finish the jobs handed over and waits for them.
void finish_workers(split_run& run) {
    {
        std::lock_guard lock(run.mutex);
        run.input_done = true;
    }
    run.changed.notify_all();
    for (std::thread& t : run.memory.threads) t.join();
}

split_result outcome(const split_run& run, bool read_failed, system_failure read_failure) {
    split_result result;
    for (const worker_state& state : run.memory.states) {
        result.positive_count += state.out[0].records;
        result.negative_count += state.out[1].records;
    }
    result.whole_line_bytes[0] = run.whole_line_bytes[0];
    result.whole_line_bytes[1] = run.whole_line_bytes[1];
    if (run.write_failed) {
        result.status = split_status::write_failed;
        result.failure = run.write_failure;
        result.failed_output = run.failed_output;
    } else if (read_failed) {
        result.status = split_status::read_failed;
        result.failure = read_failure;
    }
    return result;
}

}  // namespace

prepared_split::prepared_split(const split_options& options) {
    try {
        memory_ = std::make_unique<split_memory>();
        split_options& sizes = memory_->options;
        sizes = options;
        sizes.chunk_bytes = std::max(options.chunk_bytes, max_piece_chars + 1);
        sizes.read_bytes = std::max<std::size_t>(options.read_bytes, 1);
        sizes.output_bytes = std::max(options.output_bytes, 2 * max_output_line);
        memory_->workers = worker_count(options.threads);
        obtain(*memory_);
    } catch (const std::bad_alloc&) {
        memory_.reset();
    }
}

prepared_split::~prepared_split() = default;

split_result split_source(prepared_split& prepared, int source_fd, int positive_fd,
                          int negative_fd) {
    if (!prepared.ready()) {
        split_result refused;
        refused.status = split_status::no_memory;
        return refused;
    }
    // Run once: the memory goes with this run and is freed at its end.
    const std::unique_ptr<split_memory> memory = std::move(prepared.memory_);
    const split_options& options = memory->options;
    split_run run(*memory, positive_fd, negative_fd);
    worker_state* const inline_state = start_workers(run) == 0 ? &memory->states[0] : nullptr;

    char* const carry = memory->carry.get();
    std::size_t carried = 0;
    source_reader reader{source_fd};
    bool read_failed = false;
    system_failure read_failure;
    for (std::uint64_t sequence = 0; !read_failed && !(reader.at_end && carried == 0);) {
        char* buffer = take_buffer(run);
        if (buffer == nullptr) break;
        std::memcpy(buffer, carry, carried);
        std::size_t filled = carried;
        read_failed = !fill_chunk(reader, buffer, &filled, options, &read_failure);
        if (options.progress != nullptr) {
            options.progress->bytes_read.fetch_add(filled - carried, std::memory_order_relaxed);
        }
        // After a read error the whole pieces read before it are still
        // written; an incomplete last line is not.
        const std::size_t whole =
            whole_pieces_prefix(buffer, filled, reader.at_end && !read_failed);
        carried = filled - whole;
        std::memcpy(carry, buffer + whole, carried);
        if (whole == 0) {
            return_buffer(run, buffer);
        } else {
            hand_over(run, inline_state, {buffer, whole, sequence++});
        }
    }
    finish_workers(run);
    return outcome(run, read_failed, read_failure);
}

split_result split_source(int source_fd, int positive_fd, int negative_fd,
                          const split_options& options) {
    prepared_split prepared(options);
    return split_source(prepared, source_fd, positive_fd, negative_fd);
}
