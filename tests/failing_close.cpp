// A library for LD_PRELOAD that makes `close` fail: the descriptor is
// closed, as Linux always closes it, and the call then reports EIO, as a
// network file system or a disk that fills while the last pages are
// flushed reports a write error first at the close.  Only the descriptors
// of files whose name (the last part of the path) is that in
// TERVALEN_FAILING_CLOSE fail; every other close is the system's.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using close_function = int (*)(int);

// The close this library stands in front of: the C library's, or a
// sanitizer's that stands in front of that.
close_function next_close() {
    static const close_function next = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    return next;
}

bool names_failing_file(int fd) {
    const char* failing = std::getenv("TERVALEN_FAILING_CLOSE");
    if (failing == nullptr || *failing == '\0') return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, failing) == 0;
}

}  // namespace

extern "C" int close(int fd) {
    const int saved_errno = errno;
    const bool fail = names_failing_file(fd);
    errno = saved_errno;
    const int result = next_close()(fd);
    if (!fail || result != 0) return result;
    errno = EIO;
    return -1;
}
