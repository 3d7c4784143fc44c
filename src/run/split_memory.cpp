#include "run/split_memory.h"

#include <algorithm>
#include <new>

#include "records/pieces.h"
#include "run/split_interruption.h"

namespace {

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
    // A chunk has at most one piece per byte, so as many records.
    memory.writer = std::make_unique<ordered_writer>(output_buffer_count(memory.workers),
                                                     memory.options.output_bytes, chunk_count,
                                                     memory.options.chunk_bytes);
    memory.free_chunk_buffers.reserve(chunk_count);
    for (const auto& buffer : memory.chunk_buffers) {
        memory.free_chunk_buffers.push_back(buffer.get());
    }
    memory.job_ring.resize(chunk_count);
    memory.threads.reserve(memory.workers);
}

}  // namespace

split_memory::~split_memory() {
    if (holds_records) note_records_let_go();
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
