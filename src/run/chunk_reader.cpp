#include "run/chunk_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "records/pieces.h"
#include "run/ordered_writer.h"
#include "run/progress.h"
#include "run/split_interruption.h"
#include "run/split_memory.h"
#include "run/splitter.h"
#include "run/worker_pool.h"

namespace {

// How long the records read from a source that can pause wait for more
// input before they are handed over in a chunk that is not full: short
// beside a person watching the outputs, long beside the gaps between the
// reads of a pipe that is fed as fast as it is read.
constexpr std::chrono::milliseconds partial_chunk_wait{50};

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

}  // namespace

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
            release_chunk_buffer(run, buffer);
        } else {
            hand_over_job(run, inline_state, {buffer, whole, sequence++});
        }
        if (fill.failed_read.failed || fill.stopped) return {fill.failed_read, fill.stopped};
    }
    return {};
}
