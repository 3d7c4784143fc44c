// Anonymous files, so tests can hand real descriptors to the reading and
// writing code: in memory on Linux, a temporary file that is deleted on
// close on Windows.
#pragma once

#include <stdexcept>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
// Not in the lean set of windows.h.
#include <fcntl.h>
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

class memory_file {
  public:
    explicit memory_file(const std::string& bytes = {}) : fd_(create()) {
        if (!bytes.empty() && !put_at_start(bytes)) throw std::runtime_error("writing failed");
    }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;
    ~memory_file() { release(); }

    int fd() const { return fd_; }

    std::string contents() const;

  private:
    static int create();
    // Writes bytes from offset 0 and leaves the descriptor's position there.
    bool put_at_start(const std::string& bytes);
    void release();

    int fd_;
};

#ifdef _WIN32

inline int memory_file::create() {
    wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"trv", 0, path) == 0)
        throw std::runtime_error("no temporary file name");
    const HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("temporary file not created");
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) throw std::runtime_error("no descriptor for the temporary file");
    return fd;
}

inline bool memory_file::put_at_start(const std::string& bytes) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    DWORD put = 0;
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
           put == bytes.size() && SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN);
}

inline std::string memory_file::contents() const {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    std::string bytes;
    char buf[65536];
    for (OVERLAPPED at{};;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, &at) || got == 0) break;
        bytes.append(buf, got);
        const ULONGLONG next = ((ULONGLONG{at.OffsetHigh} << 32) | at.Offset) + got;
        at.Offset = static_cast<DWORD>(next);
        at.OffsetHigh = static_cast<DWORD>(next >> 32);
    }
    return bytes;
}

inline void memory_file::release() {
    _close(fd_);
}

#else

inline int memory_file::create() {
    const int fd = memfd_create("tervalen-test", 0);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    return fd;
}

inline bool memory_file::put_at_start(const std::string& bytes) {
    return pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

inline std::string memory_file::contents() const {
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

inline void memory_file::release() {
    close(fd_);
}

#endif
