// Anonymous in-memory files, so tests can hand real descriptors to the
// reading and writing code without touching the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

class memory_file {
  public:
    explicit memory_file(const std::string& bytes = {}) : fd_(memfd_create("tervalen-test", 0)) {
        if (fd_ < 0) throw std::runtime_error("memfd_create failed");
        if (!bytes.empty() &&
            pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("pwrite failed");
        }
    }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;
    ~memory_file() { close(fd_); }

    int fd() const { return fd_; }

    std::string contents() const {
        std::string bytes;
        char buf[65536];
        for (off_t at = 0;;) {
            const ssize_t got = pread(fd_, buf, sizeof buf, at);
            if (got <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(got));
            at += got;
        }
        return bytes;
    }

  private:
    int fd_;
};
