#include "ordered_writer.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "text_writer.h"

namespace {

// Free buffers that only the oldest unwritten chunk may take: as many as a
// worker can need at once, one per output.  Its handed-over buffers are
// always writable, so it always gets them back.
constexpr std::size_t kept_for_oldest_chunk = 2;

}  // namespace

ordered_writer::ordered_writer(std::size_t buffer_count, std::size_t buffer_bytes)
    : buffer_bytes_(buffer_bytes),
      memory_(std::make_unique_for_overwrite<char[]>(buffer_count * buffer_bytes)),
      slots_(buffer_count) {
    free_ids_.reserve(buffer_count);
    // Taken from the back: the first buffers are used over and over, and the
    // memory of those never needed is never touched.
    for (std::size_t id = buffer_count; id-- > 0;) {
        free_ids_.push_back(static_cast<std::uint32_t>(id));
    }
}

ordered_writer::~ordered_writer() {
    finish();
}

bool ordered_writer::start(int positive_fd, int negative_fd, bool own_thread) {
    fd_[0] = positive_fd;
    fd_[1] = negative_fd;
    if (!own_thread) return false;
    try {
        thread_ = std::thread(&ordered_writer::run_thread, this);
        own_thread_ = true;
    } catch (const std::system_error&) {
        return false;  // no thread: a process limit, or no memory for a stack
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::uint32_t ordered_writer::id_of(const char* buffer) const {
    return static_cast<std::uint32_t>(static_cast<std::size_t>(buffer - memory_.get()) /
                                      buffer_bytes_);
}

std::uint64_t ordered_writer::oldest_unwritten_chunk() const {
    return std::min(next_chunk_[0], next_chunk_[1]);
}

char* ordered_writer::take_buffer(std::uint64_t chunk) {
    std::unique_lock lock(mutex_);
    const std::size_t kept = chunk == oldest_unwritten_chunk() ? 0 : kept_for_oldest_chunk;
    if (!failed() && free_ids_.size() <= kept) {
        ++buffer_waiters_;
        buffer_freed_.wait(lock, [&] {
            const bool oldest = chunk == oldest_unwritten_chunk();
            return failed() || free_ids_.size() > (oldest ? 0 : kept_for_oldest_chunk);
        });
        --buffer_waiters_;
    }
    if (failed()) return nullptr;
    const std::uint32_t id = free_ids_.back();
    free_ids_.pop_back();
    slots_[id].state = slot_state::taken;
    return lines_of(id);
}

void ordered_writer::release(std::uint32_t id) {
    slots_[id].state = slot_state::free;
    free_ids_.push_back(id);
    // Every waiter looks again: a freed buffer, or a new oldest chunk, may
    // let any of them go on.
    if (buffer_waiters_ != 0) buffer_freed_.notify_all();
}

void ordered_writer::give_back(char* buffer) {
    std::lock_guard lock(mutex_);
    release(id_of(buffer));
}

bool ordered_writer::next_in_order(const buffer_slot& slot) const {
    return slot.place.chunk == next_chunk_[slot.output] &&
           slot.place.index == next_index_[slot.output];
}

void ordered_writer::hand_over(int output, char* buffer, std::size_t length, part_place place) {
    const std::uint32_t id = id_of(buffer);
    std::unique_lock lock(mutex_);
    if (failed()) {
        release(id);
        return;
    }
    buffer_slot& slot = slots_[id];
    slot = {slot_state::ready, output, length, place};
    if (!next_in_order(slot)) return;  // written when the parts before it are
    if (own_thread_) {
        lock.unlock();
        part_writable_.notify_one();
    } else {
        write_writable(lock);
    }
}

// A handed-over buffer that may be written now: the next of its output, or
// any once a write has failed, when it is only freed.
bool ordered_writer::find_writable(std::uint32_t* id) const {
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        const buffer_slot& slot = slots_[i];
        if (slot.state == slot_state::ready && (failed() || next_in_order(slot))) {
            *id = i;
            return true;
        }
    }
    return false;
}

// Writes every buffer whose turn has come, until none has.  The lock is held
// on entry and on return, and let go around each write.
void ordered_writer::write_writable(std::unique_lock<std::mutex>& lock) {
    for (std::uint32_t id; find_writable(&id);) {
        const buffer_slot slot = slots_[id];
        if (!failed()) {
            lock.unlock();
            write_part(slot, lines_of(id));
            lock.lock();
        }
        if (slot.place.ends_chunk) {
            ++next_chunk_[slot.output];
            next_index_[slot.output] = 0;
        } else {
            ++next_index_[slot.output];
        }
        release(id);
    }
}

void ordered_writer::write_part(const buffer_slot& slot, const char* lines) {
    if (slot.length == 0) return;
    const write_outcome put = write_counted(fd_[slot.output], lines, slot.length);
    report_.whole_line_bytes[slot.output] += whole_lines_length(lines, put.written);
    if (put.failed) note_failure(slot.output, put.failure);
}

void ordered_writer::note_failure(int output, system_failure failure) {
    report_.failed = true;
    report_.failure = failure;
    report_.failed_output = output;
    std::lock_guard lock(mutex_);
    failed_.store(true, std::memory_order_release);
    if (buffer_waiters_ != 0) buffer_freed_.notify_all();
}

void ordered_writer::run_thread() {
    std::unique_lock lock(mutex_);
    for (;;) {
        write_writable(lock);
        if (finishing_) return;
        part_writable_.wait(lock);
    }
}

void ordered_writer::finish() {
    if (!own_thread_ || !thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    part_writable_.notify_one();
    thread_.join();
}
