// The source: the file a run reads, from its name to its close, in the
// order a run takes it:
// - open: for reading, then described; a directory is refused by the
//   system layer, the program's own standard output or error here;
// - for a byte range, the refusals before any byte is read: a source that
//   is not a regular file, a range past its end; then the seek to the
//   range's start;
// - the first bytes: a named pipe waited on for its writer;
// - close.
// Nothing here writes to the console: each step returns what failed, and
// the caller tells it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/system.h"

// A byte range of the source refused before any byte is read.
enum class range_refusal {
    none,
    not_regular,  // only a regular file holds still for a range read by seeking
    past_end,     // the range ends after the source does
    unplaceable,  // the seek to the range's start failed
};

class source_file {
  public:
    explicit source_file(std::string_view name) : name_(name) {}
    ~source_file() { close(); }
    source_file(const source_file&) = delete;
    source_file& operator=(const source_file&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const file_facts& facts() const { return facts_; }

    // Opens the source for reading and describes it.  A source that is the
    // program's own standard output or error, a pipe or an ordinary file, is
    // refused: reading it would read back what the program writes there, or
    // wait forever for itself.  A terminal or a socket read as the source
    // gives what the other side sends, and is no concern.  On failure the
    // source is closed and *why says why.
    [[nodiscard]] bool open(system_failure* why);

    // Readies the bytes [start, end) to be read, after open(): the source
    // must be a regular file at least `end` bytes long, and is placed at
    // `start`.  *why holds the system's reason for `unplaceable`.
    [[nodiscard]] range_refusal take_range(std::uint64_t start, std::uint64_t end,
                                           system_failure* why);

    // The bytes from where reading starts, which for standard input may be
    // after what the shell has already read (a header), to the end of a
    // regular file; 0 when not known.
    [[nodiscard]] std::uint64_t bytes_to_end() const;

    // Before the first read: a named pipe's writer waited for.  False, with
    // the reason for last_system_failure(), when the wait failed.
    [[nodiscard]] bool wait_for_writer() const;

    // After a run that stopped at the source's first 0x1A: the bytes after
    // those the run took read to the source's end and added to *count.
    // False, with the system's reason in *why, when a read fails.
    [[nodiscard]] bool read_to_end(std::uint64_t* count, system_failure* why) const;

    // Closes the source, once; a failed close of a file only read loses
    // nothing.
    void close();

  private:
    [[nodiscard]] bool is_console() const;

    std::string name_;
    int fd_ = -1;
    file_facts facts_;
};
