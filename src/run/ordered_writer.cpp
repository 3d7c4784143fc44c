#include "run/ordered_writer.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "run/text_writer.h"

namespace {

// Free buffers that only the oldest unwritten chunk may take: as many as a
// worker can need at once, one per output.  Its handed-over buffers are
// always writable, so it always gets them back.
constexpr std::size_t kept_for_oldest_chunk = 2;

// Likewise the last free room for routes: its chunk can always be written
// to its end, and then its room is free again.
constexpr std::size_t tables_kept_for_oldest_chunk = 1;

}  // namespace

ordered_writer::ordered_writer(std::size_t buffer_count, std::size_t buffer_bytes,
                               std::size_t chunk_count, std::size_t routes_per_chunk)
    : buffer_bytes_(buffer_bytes),
      memory_(std::make_unique_for_overwrite<char[]>(buffer_count * buffer_bytes)),
      slots_(buffer_count),
      routes_per_chunk_(routes_per_chunk),
      // Only the routes of the records a chunk has are touched.
      routes_(std::make_unique_for_overwrite<record_route[]>(chunk_count * routes_per_chunk)),
      tables_(chunk_count) {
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

// Until a write fails every chunk is wanted; after it only the failing one,
// until both outputs have what they keep of it.
bool ordered_writer::wanted(std::uint64_t chunk) const {
    if (done_[0] && done_[1]) return false;
    return !failed() || chunk == failing_chunk_;
}

ordered_writer::route_table* ordered_writer::table_of(std::uint64_t chunk) {
    for (route_table& table : tables_) {
        if (table.held && table.chunk == chunk) return &table;
    }
    return nullptr;
}

record_route* ordered_writer::begin_chunk(std::uint64_t chunk) {
    std::unique_lock lock(mutex_);
    const auto free_tables = [&] {
        return static_cast<std::size_t>(std::count_if(
            tables_.begin(), tables_.end(), [](const route_table& t) { return !t.held; }));
    };
    const auto may_begin = [&] {
        const bool oldest = chunk == oldest_unwritten_chunk();
        return free_tables() > (oldest ? 0 : tables_kept_for_oldest_chunk);
    };
    if (wanted(chunk) && !may_begin()) {
        ++buffer_waiters_;
        buffer_freed_.wait(lock, [&] { return !wanted(chunk) || may_begin(); });
        --buffer_waiters_;
    }
    if (!wanted(chunk)) return nullptr;
    const auto table =
        std::find_if(tables_.begin(), tables_.end(), [](const route_table& t) { return !t.held; });
    *table = {true, chunk, 0};
    return routes_.get() + static_cast<std::size_t>(table - tables_.begin()) * routes_per_chunk_;
}

char* ordered_writer::take_buffer(std::uint64_t chunk) {
    std::unique_lock lock(mutex_);
    const auto may_take = [&] {
        const bool oldest = chunk == oldest_unwritten_chunk();
        return free_ids_.size() > (oldest ? 0 : kept_for_oldest_chunk);
    };
    if (wanted(chunk) && !may_take()) {
        ++buffer_waiters_;
        buffer_freed_.wait(lock, [&] { return !wanted(chunk) || may_take(); });
        --buffer_waiters_;
    }
    if (!wanted(chunk)) return nullptr;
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

// The next part of its output, in a chunk that both outputs have reached.
bool ordered_writer::next_in_order(const buffer_slot& slot) const {
    return slot.place.chunk == next_chunk_[slot.output] &&
           slot.place.index == next_index_[slot.output] &&
           slot.place.chunk == oldest_unwritten_chunk();
}

void ordered_writer::hand_over(int output, char* buffer, std::size_t length, part_place place) {
    const std::uint32_t id = id_of(buffer);
    std::unique_lock lock(mutex_);
    if (!wanted(place.chunk) || done_[output]) {
        release(id);
        return;
    }
    if (route_table* table = table_of(place.chunk)) {
        table->published = std::max(table->published, place.routes);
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
// one that is not wanted any more, which is only freed.
bool ordered_writer::find_writable(std::uint32_t* id) const {
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        const buffer_slot& slot = slots_[i];
        if (slot.state == slot_state::ready &&
            (done_[slot.output] || !wanted(slot.place.chunk) || next_in_order(slot))) {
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
        if (!done_[slot.output] && wanted(slot.place.chunk)) write_part(slot, lines_of(id), lock);
        release(id);
    }
}

// Writes a part, or as much of it as its output keeps after a failure, and
// moves its output on to the next part unless the write failed.
void ordered_writer::write_part(const buffer_slot& slot, const char* lines,
                                std::unique_lock<std::mutex>& lock) {
    const int output = slot.output;
    std::uint64_t& whole = report_.whole_line_bytes[output];
    std::size_t length = slot.length;
    if (keep_[output] != keep_all) {
        length = static_cast<std::size_t>(
            std::min<std::uint64_t>(length, keep_[output] - (whole - chunk_start_[output])));
    }
    if (length != 0) {
        lock.unlock();
        const write_outcome put = write_counted(fd_[output], lines, length);
        lock.lock();
        const std::size_t whole_written = whole_lines_length(lines, put.written);
        whole += whole_written;
        if (put.failed) {
            partial_[output] = put.written - whole_written;
            note_failure(output, put.failure);
            return;
        }
    }
    note_kept();
    move_on(slot);
}

// Past a part: the output's next one is due, and once both outputs are past
// a chunk its routes are not needed any more.
void ordered_writer::move_on(const buffer_slot& slot) {
    const std::uint64_t oldest = oldest_unwritten_chunk();
    if (slot.place.ends_chunk) {
        ++next_chunk_[slot.output];
        next_index_[slot.output] = 0;
    } else {
        ++next_index_[slot.output];
    }
    if (oldest_unwritten_chunk() == oldest) return;
    release_held(oldest);
    chunk_start_[0] = report_.whole_line_bytes[0];
    chunk_start_[1] = report_.whole_line_bytes[1];
}

// After a failure, an output that has all it keeps of the failing chunk is
// done; once both are, nothing more is wanted, and the workers waiting for
// a buffer are told.
void ordered_writer::note_kept() {
    if (!failed()) return;
    for (int output : {0, 1}) {
        const std::uint64_t has = report_.whole_line_bytes[output] - chunk_start_[output];
        if (has >= keep_[output]) done_[output] = true;
    }
    if (done_[0] && done_[1]) release_all_held();
    if (buffer_waiters_ != 0) buffer_freed_.notify_all();
}

void ordered_writer::note_failure(int output, system_failure failure) {
    if (!report_.failed) {
        report_.failed = true;
        report_.failure = failure;
        report_.failed_output = output;
        failing_chunk_ = oldest_unwritten_chunk();
        failed_.store(true, std::memory_order_release);
    }
    done_[output] = true;
    keep_same_stretch(output);
    note_kept();
}

// The output `failed_output` holds its lines of the failing chunk only up to
// a record; each output keeps its lines of the records before that one, and
// no other.  One that has fewer goes on to them; one that has more is cut
// back to them where it can be.
void ordered_writer::keep_same_stretch(int failed_output) {
    std::uint64_t has[2];
    for (int output : {0, 1}) has[output] = report_.whole_line_bytes[output] - chunk_start_[output];
    std::uint64_t keep[2] = {has[0], has[1]};  // when the routes do not reach the line
    const route_table* table = table_of(failing_chunk_);
    if (table != nullptr) {
        // The records before the first whose line in failed_output does
        // not end within what it has.
        const record_route* routes = routes_of(static_cast<std::size_t>(table - tables_.data()));
        std::uint64_t before[2] = {0, 0};
        for (std::size_t i = 0; i < table->published; ++i) {
            const int to = route_is_negative(routes[i]) ? 1 : 0;
            const std::uint64_t line = route_line_length(routes[i]);
            if (to == failed_output && before[to] + line > has[to]) {
                keep[0] = before[0];
                keep[1] = before[1];
                break;
            }
            before[to] += line;
        }
    }
    for (int output : {0, 1}) {
        keep_[output] = std::min(keep_[output], keep[output]);
        if (has[output] <= keep_[output]) continue;
        const std::uint64_t after = has[output] - keep_[output];
        if (take_back_written(fd_[output], partial_[output] + after)) {
            report_.whole_line_bytes[output] -= after;
        }
        done_[output] = true;  // a pipe keeps the lines it got
    }
}

void ordered_writer::release_held(std::uint64_t chunk) {
    if (route_table* table = table_of(chunk)) *table = {};
    if (buffer_waiters_ != 0) buffer_freed_.notify_all();
}

void ordered_writer::release_all_held() {
    for (route_table& table : tables_) table = {};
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
    if (own_thread_ && thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        part_writable_.notify_one();
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    release_all_held();
}
