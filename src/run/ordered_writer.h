// Bytes out, in source order: buffers of finished output lines, handed over
// by the workers in whatever order they finish them, written to the two
// outputs in the order of the source.
//
// The buffers come from a fixed pool obtained up front.  A worker takes a
// free buffer per output, fills it with the lines of its chunk, hands it
// over when it is full or the chunk is done, and goes on with a fresh one:
// it never waits for earlier chunks to be written, only for a free buffer
// when every one is taken.  The buffers of the oldest unwritten chunk can
// always be written, and the last few free buffers are kept for that chunk,
// so the pool never runs dry with every buffer waiting behind it.
//
// The two outputs go through the chunks together: neither begins a chunk
// before both have every line of the one before.  So when one output
// fails, in the oldest chunk, the other is in that chunk too, and both can
// be made to cover the same stretch of the source: the chunk's routes (one
// entry per record: its line's length and output), kept until both outputs
// are past it, tell by counting which of the other's lines belong to the
// records before the failing line.  The other output is then written up to
// them, or cut back to them when it had gone further and is a file that
// can be cut.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lines/record_kernel.h"
#include "system/system.h"

// Where a buffer of output lines goes in its output: after every buffer of
// the earlier chunks, and within its chunk after the buffers filled before.
struct part_place {
    std::uint64_t chunk = 0;  // the chunk's position in the source
    std::uint32_t index = 0;  // buffers of this chunk and output before it
    bool ends_chunk = false;  // the chunk's last buffer for this output
    // Routes of the chunk put by the time the buffer was handed over: every
    // record whose line it holds, and those before.
    std::size_t routes = 0;
};

// What the writes did, read after finish().
struct write_report {
    // Bytes of whole lines left in each output.  After a failed write the
    // file may hold part of a line beyond them, and an output that cannot
    // be cut back may hold lines of records after the failing one.
    std::uint64_t whole_line_bytes[2] = {0, 0};
    bool failed = false;
    system_failure failure;  // why the first write that failed did
    int failed_output = -1;  // the output that refused the bytes
};

class ordered_writer {
  public:
    // Obtains buffer_count buffers of buffer_bytes each, and the routes of
    // chunk_count chunks of routes_per_chunk records each; throws
    // std::bad_alloc when it cannot.
    ordered_writer(std::size_t buffer_count, std::size_t buffer_bytes, std::size_t chunk_count,
                   std::size_t routes_per_chunk);
    ~ordered_writer();
    ordered_writer(const ordered_writer&) = delete;
    ordered_writer& operator=(const ordered_writer&) = delete;

    [[nodiscard]] std::size_t buffer_bytes() const { return buffer_bytes_; }

    // Writes to the outputs from now on, from a thread of its own when
    // own_thread is asked for and one can be started (then returns true).
    // Without one, each buffer is written by the thread that hands it over,
    // which must then be the only one and hand them over in order.
    bool start(int positive_fd, int negative_fd, bool own_thread);

    // Room for the routes of `chunk`'s records, taken before its lines are
    // made and kept until both outputs are past the chunk; waits while none
    // may be had (the last free room is kept for the oldest unwritten
    // chunk).  nullptr when the chunk's lines are not wanted (a write
    // failed before it); then no line of it may be handed over.
    [[nodiscard]] record_route* begin_chunk(std::uint64_t chunk);
    // A free buffer for output of `chunk`; waits while none may be had.
    // nullptr once the chunk's lines are not wanted.
    [[nodiscard]] char* take_buffer(std::uint64_t chunk);
    // Has `length` bytes of whole lines at the start of a taken buffer
    // written to `output` at `place`; the buffer is free again after that.
    void hand_over(int output, char* buffer, std::size_t length, part_place place);
    // Returns a taken buffer unwritten, after a failure.
    void give_back(char* buffer);
    // Writes everything handed over, stops the writing thread and lets go
    // of every chunk held.  Every chunk's buffers must have been handed
    // over by then.
    void finish();

    // Whether a write has failed; no chunk after the failing one is wanted
    // then.
    [[nodiscard]] bool failed() const { return failed_.load(std::memory_order_acquire); }
    [[nodiscard]] const write_report& report() const { return report_; }

  private:
    enum class slot_state : std::uint8_t { free, taken, ready };
    struct buffer_slot {
        slot_state state = slot_state::free;
        int output = 0;
        std::size_t length = 0;
        part_place place;
    };
    struct route_table {
        bool held = false;
        std::uint64_t chunk = 0;
        std::size_t published = 0;  // routes put in buffers handed over
    };
    // No limit on the bytes of the oldest chunk an output keeps.
    static constexpr std::uint64_t keep_all = ~std::uint64_t{0};

    char* lines_of(std::uint32_t id) const { return memory_.get() + id * buffer_bytes_; }
    const record_route* routes_of(std::size_t table) const {
        return routes_.get() + table * routes_per_chunk_;
    }
    route_table* table_of(std::uint64_t chunk);
    std::uint32_t id_of(const char* buffer) const;
    std::uint64_t oldest_unwritten_chunk() const;
    bool wanted(std::uint64_t chunk) const;
    bool next_in_order(const buffer_slot& slot) const;
    bool find_writable(std::uint32_t* id) const;
    void write_writable(std::unique_lock<std::mutex>& lock);
    void write_part(const buffer_slot& slot, const char* lines, std::unique_lock<std::mutex>& lock);
    void move_on(const buffer_slot& slot);
    void note_failure(int output, system_failure failure);
    void keep_same_stretch(int failed_output);
    void note_kept();
    void release_held(std::uint64_t chunk);
    void release_all_held();
    void release(std::uint32_t id);
    void run_thread();

    const std::size_t buffer_bytes_;
    std::unique_ptr<char[]> memory_;
    std::vector<buffer_slot> slots_;
    std::vector<std::uint32_t> free_ids_;
    const std::size_t routes_per_chunk_;
    std::unique_ptr<record_route[]> routes_;
    std::vector<route_table> tables_;
    int fd_[2] = {-1, -1};     // positive output, negative output
    bool own_thread_ = false;  // writes on thread_, not on the handing threads

    std::mutex mutex_;                       // guards all below but failed_
    std::condition_variable part_writable_;  // the writing thread waits on it
    std::condition_variable buffer_freed_;   // workers wait on it for a buffer or routes
    std::size_t buffer_waiters_ = 0;
    // The part each output writes next.
    std::uint64_t next_chunk_[2] = {0, 0};
    std::uint32_t next_index_[2] = {0, 0};
    bool finishing_ = false;

    // Each output's whole-line bytes when the oldest unwritten chunk began.
    std::uint64_t chunk_start_[2] = {0, 0};
    // After a failure: the bytes of the failing chunk's lines each output
    // keeps, and whether it is done (failed, or has what it keeps).
    std::uint64_t keep_[2] = {keep_all, keep_all};
    bool done_[2] = {false, false};
    // Bytes of part of a line that a failed write put after the whole
    // lines: the output's position is that far past their end, whether or
    // not the part could be cut off again.
    std::uint64_t partial_[2] = {0, 0};
    std::uint64_t failing_chunk_ = 0;

    std::atomic<bool> failed_{false};
    write_report report_;
    std::thread thread_;
};
