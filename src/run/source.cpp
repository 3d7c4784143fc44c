/*
 * Opens a source and keeps its descriptor and the facts described at that moment. The range check
 * and the count of bytes left judge by those stored facts, so open() must succeed before them.
 * Seeking and reading share the descriptor's one position, which take_range() sets and
 * read_to_end() moves on.
 */
#include "run/source.h"

bool source_file::is_console() const {
    if (!facts_.is_regular && !facts_.is_pipe) return false;
    for (const int fd : {standard_output, standard_error}) {
        file_facts stream;
        if (describe_file(fd, &stream) && same_file(stream.identity, facts_.identity)) return true;
    }
    return false;
}

bool source_file::open(system_failure* why) {
    fd_ = open_source_file(name_);
    if (fd_ < 0) {
        *why = last_system_failure();
        return false;
    }
    const bool described = describe_file(fd_, &facts_);
    // is_console() compares facts_, so it runs only once they are filled. The reason is taken
    // before close(), whose own system call could replace it.
    if (!described || is_console()) {
        *why = described ? named_failure(failure_kind::is_console) : last_system_failure();
        close();
        return false;
    }
    return true;
}

range_refusal source_file::take_range(std::uint64_t start, std::uint64_t end, system_failure* why) {
    if (!facts_.is_regular) {
        *why = named_failure(failure_kind::not_regular);
        return range_refusal::not_regular;
    }
    if (end > facts_.size) return range_refusal::past_end;
    if (!set_file_position(fd_, start)) {
        *why = last_system_failure();
        return range_refusal::unplaceable;
    }
    return range_refusal::none;
}

std::uint64_t source_file::bytes_to_end() const {
    std::uint64_t start = 0;
    // With size 100, position 30 gives 70; position 100 or beyond gives 0, so the unsigned
    // subtraction cannot wrap.
    if (!facts_.is_regular || !file_position(fd_, &start) || start >= facts_.size) return 0;
    return facts_.size - start;
}

bool source_file::wait_for_writer() const {
    return wait_for_source_writer(fd_);
}

bool source_file::read_to_end(std::uint64_t* count, system_failure* why) const {
    char buffer[1 << 16];
    for (;;) {
        const long got = read_some(fd_, buffer, sizeof buffer);
        if (got < 0) {
            *why = last_system_failure();
            return false;
        }
        if (got == 0) return true;
        *count += static_cast<std::uint64_t>(got);
    }
}

void source_file::close() {
    if (fd_ >= 0) (void)close_file(fd_);
    // Makes a second call, such as the destructor's after a failed open(), do nothing.
    fd_ = -1;
}
