#include "splitter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "ordered_writer.h"
#include "record_kernel.h"
#include "records/pieces.h"
#include "run/progress.h"
#include "run/source_reader.h"

// The calling thread reads the source and cuts it into chunks of whole
// pieces; workers turn chunks into output lines in buffers that they hand to
// the ordered writer, which writes them in source order whatever the number
// of workers (ordered_writer.h).  Memory is bounded by the chunk buffers and
// the writer's buffers, whatever the source (prepared_split, splitter.h).
//
// A chunk buffer is read into again only once its worker is done with it
// and the writer has let go of it: the writer keeps a chunk's bytes until
// both outputs have its lines, for the case that one of them fails inside
// it.
//
// A source that can pause (a pipe, a terminal, a socket) does not hold up
// the records it has given: a chunk is handed over before it is full once
// its first record has waited partial_chunk_wait for more input.  An
// ordinary file is read as fast as it can be, into full chunks.

namespace {

// How long the records read from a source that can pause wait for more
// input before they are handed over in a chunk that is not full: short
// beside a person watching the outputs, long beside the gaps between the
// reads of a pipe that is fed as fast as it is read.
constexpr std::chrono::milliseconds partial_chunk_wait{50};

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
    // Who holds each chunk buffer handed over: its worker and the writer.
    std::vector<int> chunk_holders;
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

namespace {

// What the reading thread and the workers share.  The mutex guards the job
// ring, the free chunk buffers, their holders and input_done; it is taken a
// few times per chunk, never per record.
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

// ---- Interruption: the runs that hold records read, and the one under way

struct held_runs {
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;               // splits with holds_records set
    split_run* running = nullptr;  // the split_source under way, if any
} runs;

void note_records_held(split_memory& memory) {
    if (memory.holds_records) return;
    std::lock_guard lock(runs.mutex);
    memory.holds_records = true;
    ++runs.holding;
}

void note_running(split_run* run) {
    std::lock_guard lock(runs.mutex);
    runs.running = run;
}

// ---- Chunk buffers, free again once their worker and the writer let go

std::size_t chunk_buffer_index(const split_memory& memory, const char* buffer) {
    std::size_t i = 0;
    while (memory.chunk_buffers[i].get() != buffer) ++i;
    return i;
}

// Lets go of one hold on a chunk buffer; the last one frees it.
void release_chunk_buffer(split_run& run, const char* buffer) {
    {
        std::lock_guard lock(run.mutex);
        const std::size_t i = chunk_buffer_index(run.memory, buffer);
        if (--run.memory.chunk_holders[i] != 0) return;
        run.memory.free_chunk_buffers.push_back(run.memory.chunk_buffers[i].get());
    }
    run.chunk_buffer_freed.notify_one();
}

void release_kept_chunk(void* run, const char* bytes) {
    release_chunk_buffer(*static_cast<split_run*>(run), bytes);
}

// Of the records of a chunk: the bytes of each output's lines before the
// first record whose line in `output` does not end within `written` bytes
// (chunk_keeper::lines_before).  Only run after a failed write: each
// record's line is made again on its own, to learn its output and length.
void lines_before(const char* bytes, std::size_t length, int output, std::uint64_t written,
                  std::uint64_t keep[2]) {
    const record_kernel& kernel = active_record_kernel();
    char lines[2][max_output_line];
    char* const destination[2] = {lines[0], lines[1]};
    keep[0] = keep[1] = 0;
    bool reached = false;
    for_each_piece(bytes, bytes + length, [&](const piece& p) {
        if (reached) return;
        bool negative;
        const std::size_t line = kernel.format_piece(p, destination, &negative);
        const int to = negative ? negative_output : positive_output;
        reached = to == output && keep[output] + line > written;
        if (!reached) keep[to] += line;
    });
}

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

// Has the chunk's lines made when the writer still wants them, and lets go
// of the chunk buffer: the worker's hold, and the writer's when it did not
// take the chunk.
void do_job(split_run& run, worker_state& state, const chunk_job& job) {
    if (run.writer.hold_chunk(job.sequence, job.bytes, job.length)) {
        format_job(run, state, job);
    } else {
        release_chunk_buffer(run, job.bytes);
    }
    release_chunk_buffer(run, job.bytes);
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
    for (chunk_job job; next_job(run, &job);) do_job(run, state, job);
}

// ---- The reading thread: the source in, chunks of whole pieces out

// Takes a free chunk buffer, waiting for one to be let go; nullptr when a
// request to stop comes first.
char* take_chunk_buffer(split_run& run) {
    std::unique_lock lock(run.mutex);
    std::vector<char*>& free = run.memory.free_chunk_buffers;
    run.chunk_buffer_freed.wait(lock, [&] { return !free.empty() || interruption_requested(); });
    if (free.empty()) return nullptr;
    char* const buffer = free.back();
    free.pop_back();
    return buffer;
}

// Has a chunk formatted: on this thread when there are no workers, or by the
// next free worker.  Its worker and the writer each hold its buffer.
void hand_over_job(split_run& run, worker_state* inline_state, const chunk_job& job) {
    {
        std::lock_guard lock(run.mutex);
        run.memory.chunk_holders[chunk_buffer_index(run.memory, job.bytes)] = 2;
        if (inline_state == nullptr) {
            std::vector<chunk_job>& ring = run.memory.job_ring;
            ring[(run.job_head + run.job_count) % ring.size()] = job;
            ++run.job_count;
        }
    }
    if (inline_state != nullptr) {
        do_job(run, *inline_state, job);
    } else {
        run.job_waiting.notify_one();
    }
}

// How a chunk's reading ended, besides a full chunk or the source's end.
struct chunk_fill {
    source_read failed_read;  // a read that failed
    bool stopped = false;     // a request to stop came: no more is read
};

// Reads into buffer from `filled` on until it holds chunk_bytes bytes or the
// source has ended; a source that can pause, until it has also not given
// more for partial_chunk_wait after the first whole piece in the buffer.
chunk_fill fill_chunk(source_reader& reader, char* buffer, std::size_t* filled,
                      const split_options& options) {
    using clock = std::chrono::steady_clock;
    const bool can_pause = !reader.size_known;
    // Whether the buffer holds a whole piece, looked at only where the
    // source can pause, and only until it does: a line feed among the bytes
    // read since `from`, or a full piece of a long line.  The bytes carried
    // over hold none, unless they are the first bytes of the source, or a
    // full piece whose last byte was a carriage return.
    const auto holds_piece_now = [&](std::size_t from) {
        return std::memchr(buffer + from, '\n', *filled - from) != nullptr ||
               whole_pieces_prefix(buffer, *filled, false) != 0;
    };
    bool holds_piece = can_pause && holds_piece_now(0);
    clock::time_point hand_over_at = clock::now() + partial_chunk_wait;
    while (*filled < options.chunk_bytes && !reader.at_end) {
        if (interruption_requested()) return {{}, true};
        if (can_pause) {
            int wait_ms = -1;
            if (holds_piece) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(hand_over_at - clock::now());
                if (left.count() <= 0) return {};
                wait_ms = static_cast<int>(left.count());
            }
            const input_wait waited = wait_for_input(reader.fd, wait_ms);
            if (waited == input_wait::interrupted) return {{}, true};
            if (waited == input_wait::quiet) return {};
        }
        const std::size_t before = *filled;
        const source_read got = read_source(
            reader, buffer + *filled, std::min(options.read_bytes, options.chunk_bytes - *filled));
        if (got.failed) return {got};
        *filled += got.stored;
        if (can_pause && !holds_piece && holds_piece_now(before)) {
            holds_piece = true;
            hand_over_at = clock::now() + partial_chunk_wait;
        }
    }
    return {};
}

// How the reading ended, besides the source's end.
struct reading_end {
    source_read failed_read;  // a read that failed
    bool stopped = false;     // a request to stop came
};

// Reads the source to its end, or to the first read failure, write failure
// or request to stop, and hands over every whole piece read.
reading_end read_chunks(split_run& run, source_reader& reader, worker_state* inline_state) {
    const split_options& options = run.memory.options;
    char* const carry = run.memory.carry.get();
    // The first bytes, read before the run began, wait in the carry.
    std::size_t carried = run.memory.first_read.stored;
    if (options.progress != nullptr) {
        options.progress->bytes_read.fetch_add(carried, std::memory_order_relaxed);
    }
    for (std::uint64_t sequence = 0; !(reader.at_end && carried == 0) && !run.writer.failed();) {
        char* const buffer = take_chunk_buffer(run);
        // The carry holds no whole piece: nothing read is left behind.
        if (buffer == nullptr) return {{}, true};
        std::memcpy(buffer, carry, carried);
        std::size_t filled = carried;
        const chunk_fill fill = fill_chunk(reader, buffer, &filled, options);
        if (options.progress != nullptr) {
            options.progress->bytes_read.fetch_add(filled - carried, std::memory_order_relaxed);
        }
        // After a read failure or a request to stop the whole pieces read
        // before it are still written; an incomplete last line is not.
        const bool ended = reader.at_end && !fill.failed_read.failed && !fill.stopped;
        const std::size_t whole = whole_pieces_prefix(buffer, filled, ended);
        carried = filled - whole;
        std::memcpy(carry, buffer + whole, carried);
        if (whole == 0) {
            std::lock_guard lock(run.mutex);
            run.memory.free_chunk_buffers.push_back(buffer);
        } else {
            hand_over_job(run, inline_state, {buffer, whole, sequence++});
        }
        if (fill.failed_read.failed || fill.stopped) return {fill.failed_read, fill.stopped};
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
    memory.chunk_holders.resize(chunk_count);
    memory.carry = std::make_unique_for_overwrite<char[]>(memory.options.chunk_bytes);
    memory.states.resize(memory.workers);
    memory.writer = std::make_unique<ordered_writer>(output_buffer_count(memory.workers),
                                                     memory.options.output_bytes, chunk_count);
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
    const chunk_keeper keeper{&run, release_kept_chunk, lines_before};
    const bool writer_thread =
        run.writer.start(positive_fd, negative_fd, memory.workers > 1, keeper);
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
    memory.reader = start_reading(source_fd, memory.options.byte_limit);
    const split_options& options = memory.options;
    memory.first_read = read_source(memory.reader, memory.carry.get(),
                                    std::min(options.read_bytes, options.chunk_bytes));
    if (memory.first_read.stored != 0) note_records_held(memory);
    return memory.first_read;
}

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

split_memory::~split_memory() {
    if (!holds_records) return;
    {
        std::lock_guard lock(runs.mutex);
        --runs.holding;
    }
    runs.changed.notify_all();
}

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

bool stop_split_for_interruption(std::chrono::steady_clock::time_point deadline,
                                 bool (*give_up)()) {
    std::unique_lock lock(runs.mutex);
    if (runs.running != nullptr) {
        // The reading thread may be waiting for a chunk buffer; it looks at
        // the request to stop under its run's lock.
        split_run& run = *runs.running;
        { std::lock_guard run_lock(run.mutex); }
        run.chunk_buffer_freed.notify_all();
    }
    constexpr std::chrono::milliseconds look_again{20};
    while (runs.holding != 0) {
        if (give_up() || std::chrono::steady_clock::now() >= deadline) return false;
        runs.changed.wait_until(lock,
                                std::min(deadline, std::chrono::steady_clock::now() + look_again));
    }
    return true;
}
