#include "splitter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "ordered_writer.h"
#include "pieces.h"
#include "progress.h"
#include "record_kernel.h"
#include "source_reader.h"

// The calling thread reads the source and cuts it into chunks of whole
// pieces; workers turn chunks into output lines in buffers that they hand to
// the ordered writer, which writes them in source order whatever the number
// of workers (ordered_writer.h).  Memory is bounded by the chunk buffers and
// the writer's buffers, whatever the source (prepared_split, splitter.h).

namespace {

struct chunk_job {
    char* bytes;
    std::size_t length;
    std::uint64_t sequence;  // position of the chunk in the source
};

struct worker_state {
    std::int64_t records[2] = {0, 0};  // lines made, by output
};

}  // namespace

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
};

namespace {

// What the reading thread and the workers share.  The mutex guards the job
// ring, the free chunk buffers and input_done; it is taken a few times per
// chunk, never per record.
struct split_run {
    explicit split_run(split_memory& memory) : memory(memory), writer(*memory.writer) {}

    split_memory& memory;
    ordered_writer& writer;

    std::mutex mutex;
    std::condition_variable job_waiting;         // workers wait on it for a job
    std::condition_variable chunk_buffer_freed;  // the reading thread waits on it
    std::size_t job_head = 0;                    // first waiting job in memory.job_ring
    std::size_t job_count = 0;
    bool input_done = false;
};

// ---- Workers: a chunk in, its lines handed to the ordered writer

// The buffers a worker fills with one chunk's lines, one per output.
struct chunk_lines {
    ordered_writer& writer;
    std::uint64_t chunk;
    char* buffer[2] = {nullptr, nullptr};
    std::uint32_t buffers_handed[2] = {0, 0};
};

bool take_buffer(chunk_lines& lines, int output, line_room& room) {
    char* const buffer = lines.writer.take_buffer(lines.chunk);
    lines.buffer[output] = buffer;
    if (buffer == nullptr) return false;
    room.next[output] = buffer;
    // A buffer holds at least two lines.
    room.last_start[output] = buffer + (lines.writer.buffer_bytes() - max_output_line);
    return true;
}

void hand_over_buffer(chunk_lines& lines, int output, const line_room& room, bool ends_chunk) {
    char* const buffer = lines.buffer[output];
    const auto length = static_cast<std::size_t>(room.next[output] - buffer);
    lines.writer.hand_over(output, buffer, length,
                           {lines.chunk, lines.buffers_handed[output]++, ends_chunk});
    lines.buffer[output] = nullptr;
}

// Hands over each buffer that may not hold another line and goes on in a
// fresh one, without waiting for earlier chunks to be written.
bool hand_over_full_buffers(line_room& room, void* context) {
    chunk_lines& lines = *static_cast<chunk_lines*>(context);
    for (int output : {positive_output, negative_output}) {
        if (room.next[output] <= room.last_start[output]) continue;
        hand_over_buffer(lines, output, room, false);
        if (!take_buffer(lines, output, room)) return false;
    }
    return true;
}

void format_job(split_run& run, worker_state& state, const chunk_job& job) {
    chunk_lines lines{run.writer, job.sequence};
    line_room room;
    room.make_room = hand_over_full_buffers;
    room.context = &lines;
    const bool formatted = take_buffer(lines, positive_output, room) &&
                           take_buffer(lines, negative_output, room) &&
                           format_chunk(job.bytes, job.bytes + job.length, room);
    for (int output : {positive_output, negative_output}) {
        if (formatted) {
            hand_over_buffer(lines, output, room, true);
        } else if (lines.buffer[output] != nullptr) {
            run.writer.give_back(lines.buffer[output]);  // a write failed
        }
        state.records[output] += room.records[output];
    }
    progress_counters* const progress = run.memory.options.progress;
    if (progress != nullptr) {
        const std::int64_t records = room.records[0] + room.records[1];
        progress->records.fetch_add(static_cast<std::uint64_t>(records), std::memory_order_relaxed);
    }
}

void return_chunk_buffer(split_run& run, char* buffer) {
    {
        std::lock_guard lock(run.mutex);
        run.memory.free_chunk_buffers.push_back(buffer);
    }
    run.chunk_buffer_freed.notify_one();
}

// Takes the next job in source order; false once the input is done and
// every job has been taken.
bool next_job(split_run& run, chunk_job* job) {
    std::unique_lock lock(run.mutex);
    run.job_waiting.wait(lock, [&] { return run.job_count != 0 || run.input_done; });
    if (run.job_count == 0) return false;
    std::vector<chunk_job>& ring = run.memory.job_ring;
    *job = ring[run.job_head];
    run.job_head = (run.job_head + 1) % ring.size();
    --run.job_count;
    return true;
}

void work(split_run& run, worker_state& state) {
    for (chunk_job job; next_job(run, &job);) {
        if (!run.writer.failed()) format_job(run, state, job);
        return_chunk_buffer(run, job.bytes);
    }
}

// ---- The reading thread: the source in, chunks of whole pieces out

// Takes a free chunk buffer, waiting for a worker to return one.
char* take_chunk_buffer(split_run& run) {
    std::unique_lock lock(run.mutex);
    std::vector<char*>& free = run.memory.free_chunk_buffers;
    run.chunk_buffer_freed.wait(lock, [&] { return !free.empty(); });
    char* const buffer = free.back();
    free.pop_back();
    return buffer;
}

// Has a chunk formatted: on this thread when there are no workers, or by the
// next free worker.
void hand_over_job(split_run& run, worker_state* inline_state, const chunk_job& job) {
    if (inline_state != nullptr) {
        if (!run.writer.failed()) format_job(run, *inline_state, job);
        return_chunk_buffer(run, job.bytes);
        return;
    }
    {
        std::lock_guard lock(run.mutex);
        std::vector<chunk_job>& ring = run.memory.job_ring;
        ring[(run.job_head + run.job_count) % ring.size()] = job;
        ++run.job_count;
    }
    run.job_waiting.notify_one();
}

// Reads into buffer from `filled` on until it holds chunk_bytes bytes or the
// source has ended.  Returns the failed read, if one failed.
source_read fill_chunk(source_reader& reader, char* buffer, std::size_t* filled,
                       const split_options& options) {
    while (*filled < options.chunk_bytes && !reader.at_end) {
        const source_read got = read_source(
            reader, buffer + *filled, std::min(options.read_bytes, options.chunk_bytes - *filled));
        if (got.failed) return got;
        *filled += got.stored;
    }
    return {};
}

// Reads the source to its end, or to the first read failure or write
// failure, and hands over every whole piece read.  Returns the read failure.
source_read read_chunks(split_run& run, source_reader& reader, worker_state* inline_state) {
    const split_options& options = run.memory.options;
    char* const carry = run.memory.carry.get();
    // The first bytes, read before the run began, wait in the carry.
    std::size_t carried = run.memory.first_read.stored;
    if (options.progress != nullptr) {
        options.progress->bytes_read.fetch_add(carried, std::memory_order_relaxed);
    }
    for (std::uint64_t sequence = 0; !(reader.at_end && carried == 0) && !run.writer.failed();) {
        char* const buffer = take_chunk_buffer(run);
        std::memcpy(buffer, carry, carried);
        std::size_t filled = carried;
        const source_read failed_read = fill_chunk(reader, buffer, &filled, options);
        if (options.progress != nullptr) {
            options.progress->bytes_read.fetch_add(filled - carried, std::memory_order_relaxed);
        }
        // After a read failure the whole pieces read before it are still
        // written; an incomplete last line is not.
        const std::size_t whole =
            whole_pieces_prefix(buffer, filled, reader.at_end && !failed_read.failed);
        carried = filled - whole;
        std::memcpy(carry, buffer + whole, carried);
        if (whole == 0) {
            return_chunk_buffer(run, buffer);
        } else {
            hand_over_job(run, inline_state, {buffer, whole, sequence++});
        }
        if (failed_read.failed) return failed_read;
    }
    return {};
}

// ---- Threads, memory and the outcome

unsigned worker_count(unsigned asked) {
    if (asked != 0) return asked;
    // More workers than this would add memory (a chunk and output buffers
    // each) without speed: the disk and the ordered writes set the pace.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Each worker holds a chunk, one more waits, and the reading thread fills
// one.
std::size_t chunk_buffer_count(unsigned workers) {
    return workers == 1 ? 1 : workers + 2;
}

// Each worker fills two buffers and may have handed over its last chunk's
// two unwritten; two are kept for the oldest chunk.  A single thread writes
// each buffer as it hands it over.
std::size_t output_buffer_count(unsigned workers) {
    return workers == 1 ? 3 : 3 * workers + 2;
}

// The chunk and output buffer size when the caller leaves it to the run:
// 1 MiB, so that reads and writes are large, halved while all the buffers
// together would pass 12 MiB.
std::size_t block_bytes(unsigned workers) {
    constexpr std::size_t all_buffers_limit = std::size_t{12} << 20;
    constexpr std::size_t smallest_block = std::size_t{64} << 10;
    const std::size_t blocks = chunk_buffer_count(workers) + output_buffer_count(workers);
    std::size_t block = std::size_t{1} << 20;
    while (block * blocks > all_buffers_limit && block > smallest_block) block /= 2;
    return block;
}

split_options workable_sizes(const split_options& asked, unsigned workers) {
    split_options sizes = asked;
    const std::size_t block = block_bytes(workers);
    sizes.chunk_bytes =
        std::max(asked.chunk_bytes != 0 ? asked.chunk_bytes : block, max_piece_chars + 1);
    sizes.read_bytes = std::max<std::size_t>(asked.read_bytes, 1);
    sizes.output_bytes =
        std::max(asked.output_bytes != 0 ? asked.output_bytes : block, 2 * max_output_line);
    return sizes;
}

// Obtains all the memory of a run; throws std::bad_alloc when it cannot.
void obtain(split_memory& memory) {
    const std::size_t chunk_count = chunk_buffer_count(memory.workers);
    for (std::size_t i = 0; i < chunk_count; ++i) {
        memory.chunk_buffers.push_back(
            std::make_unique_for_overwrite<char[]>(memory.options.chunk_bytes));
    }
    memory.carry = std::make_unique_for_overwrite<char[]>(memory.options.chunk_bytes);
    memory.states.resize(memory.workers);
    memory.writer = std::make_unique<ordered_writer>(output_buffer_count(memory.workers),
                                                     memory.options.output_bytes);
    memory.free_chunk_buffers.reserve(chunk_count);
    for (const auto& buffer : memory.chunk_buffers) {
        memory.free_chunk_buffers.push_back(buffer.get());
    }
    memory.job_ring.resize(chunk_count);
    memory.threads.reserve(memory.workers);
}

// Starts the writing thread and the workers, as many as the system allows.
// Returns how many workers run; none when the calling thread formats.
std::size_t start_threads(split_run& run, int positive_fd, int negative_fd) {
    split_memory& memory = run.memory;
    const bool writer_thread = run.writer.start(positive_fd, negative_fd, memory.workers > 1);
    // Without a writing thread the buffers must come in order: one thread.
    if (!writer_thread) return 0;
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

// Lets the workers finish the jobs handed over, waits for them, and has
// every buffer they handed over written.
void finish_threads(split_run& run) {
    {
        std::lock_guard lock(run.mutex);
        run.input_done = true;
    }
    run.job_waiting.notify_all();
    for (std::thread& t : run.memory.threads) t.join();
    run.writer.finish();
}

// One read of the source into the carry, where the first chunk starts.
const source_read& begin_reading(split_memory& memory, int source_fd) {
    if (memory.reading) return memory.first_read;
    memory.reading = true;
    memory.reader = start_reading(source_fd);
    const split_options& options = memory.options;
    memory.first_read = read_source(memory.reader, memory.carry.get(),
                                    std::min(options.read_bytes, options.chunk_bytes));
    return memory.first_read;
}

split_result read_failure(const source_read& read) {
    split_result result;
    result.status = split_status::read_failed;
    result.failure = read.failure;
    return result;
}

split_result outcome(const split_run& run, const source_read& read) {
    split_result result;
    for (const worker_state& state : run.memory.states) {
        result.positive_count += state.records[positive_output];
        result.negative_count += state.records[negative_output];
    }
    const write_report& written = run.writer.report();
    result.whole_line_bytes[0] = written.whole_line_bytes[0];
    result.whole_line_bytes[1] = written.whole_line_bytes[1];
    if (written.failed) {
        result.status = split_status::write_failed;
        result.failure = written.failure;
        result.failed_output = written.failed_output;
    } else if (read.failed) {
        result.status = split_status::read_failed;
        result.failure = read.failure;
    }
    return result;
}

}  // namespace

prepared_split::prepared_split(const split_options& options) {
    try {
        memory_ = std::make_unique<split_memory>();
        memory_->workers = worker_count(options.threads);
        memory_->options = workable_sizes(options, memory_->workers);
        obtain(*memory_);
    } catch (const std::bad_alloc&) {
        memory_.reset();
    }
}

prepared_split::~prepared_split() = default;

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
    // Run once: the memory goes with this run and is freed at its end.
    const std::unique_ptr<split_memory> memory = std::move(prepared.memory_);
    split_run run(*memory);
    const bool no_workers = start_threads(run, positive_fd, negative_fd) == 0;
    const source_read read =
        read_chunks(run, memory->reader, no_workers ? &memory->states[0] : nullptr);
    finish_threads(run);
    return outcome(run, read);
}

split_result split_source(int source_fd, int positive_fd, int negative_fd,
                          const split_options& options) {
    prepared_split prepared(options);
    return split_source(prepared, source_fd, positive_fd, negative_fd);
}
