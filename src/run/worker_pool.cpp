#include "run/worker_pool.h"

#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "lines/record_kernel.h"
#include "run/ordered_writer.h"
#include "run/progress.h"
#include "run/split_memory.h"
#include "run/splitter.h"

split_run::split_run(split_memory& memory) : memory(memory), writer(*memory.writer) {}

void release_chunk_buffer(split_run& run, char* buffer) {
    {
        std::lock_guard lock(run.mutex);
        run.memory.free_chunk_buffers.push_back(buffer);
    }
    run.chunk_buffer_freed.notify_one();
}

namespace {

// ---- Workers: a chunk in, its lines handed to the ordered writer

// The buffers a worker fills with one chunk's lines, one per output.
struct chunk_lines {
    ordered_writer& writer;
    std::uint64_t chunk;
    const record_route* first_route;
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
    const auto routes = static_cast<std::size_t>(room.routes - lines.first_route);
    lines.writer.hand_over(output, buffer, length,
                           {lines.chunk, lines.buffers_handed[output]++, ends_chunk, routes});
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

void format_job(split_run& run, worker_state& state, const chunk_job& job, record_route* routes) {
    chunk_lines lines{run.writer, job.sequence, routes};
    line_room room;
    room.routes = routes;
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
// of the chunk buffer.
void do_job(split_run& run, worker_state& state, const chunk_job& job) {
    if (record_route* routes = run.writer.begin_chunk(job.sequence)) {
        format_job(run, state, job, routes);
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

}  // namespace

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
// next free worker, which lets go of its buffer when it is done.
void hand_over_job(split_run& run, worker_state* inline_state, const chunk_job& job) {
    if (inline_state != nullptr) {
        do_job(run, *inline_state, job);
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
