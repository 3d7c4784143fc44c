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
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "system.h"

// Where a buffer of output lines goes in its output: after every buffer of
// the earlier chunks, and within its chunk after the buffers filled before.
struct part_place {
    std::uint64_t chunk = 0;  // the chunk's position in the source
    std::uint32_t index = 0;  // buffers of this chunk and output before it
    bool ends_chunk = false;  // the chunk's last buffer for this output
};

// What the writes did, read after finish().
struct write_report {
    // Bytes of whole lines written to each output.  After a failed write the
    // file may hold part of a line beyond them.
    std::uint64_t whole_line_bytes[2] = {0, 0};
    bool failed = false;
    system_failure failure;  // why, when a write failed
    int failed_output = -1;  // the output that refused the bytes
};

class ordered_writer {
  public:
    // Obtains buffer_count buffers of buffer_bytes each; throws
    // std::bad_alloc when it cannot.
    ordered_writer(std::size_t buffer_count, std::size_t buffer_bytes);
    ~ordered_writer();
    ordered_writer(const ordered_writer&) = delete;
    ordered_writer& operator=(const ordered_writer&) = delete;

    [[nodiscard]] std::size_t buffer_bytes() const { return buffer_bytes_; }

    // Writes to the outputs from now on, from a thread of its own when
    // own_thread is asked for and one can be started (then returns true).
    // Without one, each buffer is written by the thread that hands it over,
    // which must then be the only one and hand them over in order.
    bool start(int positive_fd, int negative_fd, bool own_thread);

    // A free buffer for output of `chunk`; waits while none may be had.
    // nullptr once a write has failed.
    [[nodiscard]] char* take_buffer(std::uint64_t chunk);
    // Has `length` bytes of whole lines at the start of a taken buffer
    // written to `output` at `place`; the buffer is free again after that.
    void hand_over(int output, char* buffer, std::size_t length, part_place place);
    // Returns a taken buffer unwritten, after a failure.
    void give_back(char* buffer);
    // Writes everything handed over and stops the writing thread.  Every
    // chunk's buffers must have been handed over by then.
    void finish();

    // Whether a write has failed; nothing more is written then.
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

    char* lines_of(std::uint32_t id) const { return memory_.get() + id * buffer_bytes_; }
    std::uint32_t id_of(const char* buffer) const;
    std::uint64_t oldest_unwritten_chunk() const;
    bool next_in_order(const buffer_slot& slot) const;
    bool find_writable(std::uint32_t* id) const;
    void write_writable(std::unique_lock<std::mutex>& lock);
    void write_part(const buffer_slot& slot, const char* lines);
    void note_failure(int output, system_failure failure);
    void release(std::uint32_t id);
    void run_thread();

    const std::size_t buffer_bytes_;
    std::unique_ptr<char[]> memory_;
    std::vector<buffer_slot> slots_;
    std::vector<std::uint32_t> free_ids_;
    int fd_[2] = {-1, -1};     // positive output, negative output
    bool own_thread_ = false;  // writes on thread_, not on the handing threads

    std::mutex mutex_;                       // guards all below but report_ and failed_
    std::condition_variable part_writable_;  // the writing thread waits on it
    std::condition_variable buffer_freed_;   // workers wait on it for a buffer
    std::size_t buffer_waiters_ = 0;
    // The part each output writes next.
    std::uint64_t next_chunk_[2] = {0, 0};
    std::uint32_t next_index_[2] = {0, 0};
    bool finishing_ = false;

    std::atomic<bool> failed_{false};
    write_report report_;  // changed only by the thread that writes
    std::thread thread_;
};
