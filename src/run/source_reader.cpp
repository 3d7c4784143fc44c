#include "run/source_reader.h"

#include "lines/record_kernel.h"

source_reader start_reading(int fd, std::uint64_t limit) {
    source_reader reader{fd};
    reader.bytes_left = limit;
    file_facts facts;
    if (describe_file(fd, &facts) && facts.is_regular) {
        reader.size_known = true;
        reader.size_at_start = facts.size;
    }
    return reader;
}

namespace {

source_read failed_read(source_reader& reader, system_failure why) {
    reader.at_end = true;
    source_read read;
    read.failed = true;
    read.failure = why;
    return read;
}

// The end of the file has been reached: a failure when the file is now
// shorter than it was at the start, whatever position the reading began at.
source_read end_of_file(source_reader& reader) {
    reader.at_end = true;
    if (!reader.size_known) return {};
    file_facts now;
    if (!describe_file(reader.fd, &now)) return failed_read(reader, last_system_failure());
    if (now.size < reader.size_at_start)
        return failed_read(reader, named_failure(failure_kind::file_shrank));
    return {};
}

}  // namespace

source_read read_source(source_reader& reader, char* buf, std::size_t capacity) {
    if (reader.at_end || capacity == 0) return {};
    if (reader.bytes_left == 0) {
        reader.at_end = true;
        return {};
    }
    if (capacity > reader.bytes_left) capacity = static_cast<std::size_t>(reader.bytes_left);
    const long got = read_some(reader.fd, buf, capacity);
    if (got < 0) return failed_read(reader, last_system_failure());
    if (got == 0) return end_of_file(reader);
    source_read read;
    read.stored = static_cast<std::size_t>(got);
    // The search runs over every byte read, in the instruction set of the
    // run's kernel.
    const char* mark = active_record_kernel().find_byte(buf, buf + read.stored, end_of_text_mark);
    if (mark != nullptr) {
        // The mark and everything after it are dropped; no further read is made.
        reader.at_end = true;
        reader.met_end_mark = true;
        read.stored = static_cast<std::size_t>(mark - buf);
    }
    reader.bytes_left -= static_cast<std::uint64_t>(got);
    reader.taken += static_cast<std::uint64_t>(got);
    reader.delivered += read.stored;
    return read;
}
