// Anonymous files, so tests can hand real descriptors to the reading and
// writing code: the system layer's scratch files.
#pragma once

#include <stdexcept>
#include <string>

#include "run/text_writer.h"
#include "system/system.h"

class memory_file {
  public:
    explicit memory_file(const std::string& bytes = {}) : fd_(open_scratch_file()) {
        if (fd_ < 0)
            throw std::runtime_error("no scratch file: " + failure_reason(last_system_failure()));
        if (!write_all(fd_, bytes.data(), bytes.size()) || !set_file_position(fd_, 0)) {
            throw std::runtime_error("writing failed");
        }
    }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;
    ~memory_file() { (void)close_file(fd_); }

    int fd() const { return fd_; }

    // Everything in the file; its position is left where it was.
    std::string contents() const {
        std::uint64_t position = 0;
        if (!file_position(fd_, &position) || !set_file_position(fd_, 0)) {
            throw std::runtime_error("no position in the scratch file");
        }
        std::string bytes;
        char buf[65536];
        for (long got; (got = read_some(fd_, buf, sizeof buf)) > 0;) {
            bytes.append(buf, static_cast<std::size_t>(got));
        }
        if (!set_file_position(fd_, position)) throw std::runtime_error("position lost");
        return bytes;
    }

  private:
    int fd_;
};
