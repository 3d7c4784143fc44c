// Names on POSIX systems: which descriptor of the process a name leads to
// through /proc and its links, which names are refused for it, and where a
// name that leads to no file would create one.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "system/files.h"
#include "system/posix/layer.h"

using namespace posix_side;

namespace {

// Which of descriptors 0, 1 and 2 the process was started without
// (prepare_process).
bool closed_at_start[3] = {false, false, false};

// The descriptors held for the program (posix_side::held).
std::mutex held_mutex;
std::vector<int> held_descriptors;

bool is_held(int fd) {
    std::lock_guard lock(held_mutex);
    return std::find(held_descriptors.begin(), held_descriptors.end(), fd) !=
           held_descriptors.end();
}

// /proc/PID/fd or /proc/PID/task/TID/fd of this process, where "0" is
// its standard input.
bool is_own_descriptor_directory(std::string_view dir) {
    const std::string own = with_number("/proc/", getpid());
    if (!dir.starts_with(own)) return false;
    dir.remove_prefix(own.size());
    if (dir == "/fd") return true;
    if (!dir.starts_with("/task/") || !dir.ends_with("/fd")) return false;
    const std::string_view thread = dir.substr(6, dir.size() - 9);
    return !thread.empty() && thread.find_first_not_of("0123456789") == std::string_view::npos;
}

// One step of a name on its way to a file: the directory, resolved in
// full, and the last part, which may be a link, a file, or nothing yet.
struct name_step {
    std::string dir;
    std::string last;
};

// The first step of a name; false when its directory cannot be resolved,
// or it ends in no file's name ("/", "." or "..").
bool first_step(const std::string& name, name_step* step) {
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return false;
    char* const resolved = realpath(dir.c_str(), nullptr);
    if (resolved == nullptr) return false;
    step->dir = resolved;
    std::free(resolved);
    step->last = std::move(last);
    return true;
}

// The step after `step` when its last part is a link: where the link
// leads.  False when it is no link, or the link cannot be read.
bool next_step(const name_step& step, name_step* next) {
    const std::string dir = step.dir == "/" ? "" : step.dir;
    char target[4096];
    const ssize_t length = readlink((dir + "/" + step.last).c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return false;
    const std::string link(target, static_cast<std::size_t>(length));
    return first_step(link.starts_with('/') ? link : dir + "/" + link, next);
}

// As many links as the system itself follows in one name.
constexpr int most_links = 40;

// The descriptor number a directory entry of /proc/PID/fd names: decimal
// digits without a leading zero, as the system reads them; -1 for any
// other name.
int descriptor_number(std::string_view last) {
    if (last.empty() || last.size() > 9 || (last.size() > 1 && last[0] == '0')) return -1;
    int fd = -1;
    const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), fd);
    return error == std::errc() && end == last.data() + last.size() ? fd : -1;
}
// Where a name that leads to no file would create one: its links followed
// to the last, which names nothing yet.  False when the name leads to a
// file, or cannot be followed.
bool step_to_create(const std::string& name, name_step* step) {
    if (!first_step(name, step)) return false;
    for (int links = 0; links <= most_links; ++links) {
        if (next_step(*step, step)) continue;
        struct stat st;
        const std::string dir = step->dir == "/" ? "" : step->dir;
        return lstat((dir + "/" + step->last).c_str(), &st) != 0 && errno == ENOENT;
    }
    return false;
}

}  // namespace

void posix_side::note_closed_at_start(int fd) {
    closed_at_start[fd] = true;
}

int posix_side::held(int fd) {
    if (fd >= 0) {
        std::lock_guard lock(held_mutex);
        held_descriptors.push_back(fd);
    }
    return fd;
}

void posix_side::let_go(int fd) {
    std::lock_guard lock(held_mutex);
    std::erase(held_descriptors, fd);
}

// The descriptor of this process that the name leads to, its links
// followed one by one; -1 for none.  The last link of /dev/stdout is
// /proc/self/fd/1, which the system would open as a file of its own,
// whatever descriptor 1 holds.
int posix_side::descriptor_named(const std::string& name) {
    if (names_standard_input(name)) return standard_input;
    name_step step;
    if (!first_step(name, &step)) return -1;
    for (int links = 0; links <= most_links; ++links) {
        if (is_own_descriptor_directory(step.dir)) return descriptor_number(step.last);
        if (!next_step(step, &step)) return -1;
    }
    return -1;
}

bool posix_side::descriptor_refused(int fd, system_failure* why) {
    if (fd < 0) return false;
    if (fd <= standard_error && closed_at_start[fd]) {
        *why = {EBADF, failure_kind::system};
        return true;
    }
    if (!is_held(fd)) return false;
    *why = named_failure(failure_kind::held_by_program);
    return true;
}

bool name_refused(const std::string& name, system_failure* why) {
    return descriptor_refused(descriptor_named(name), why);
}

bool would_create_one_file(const std::string& a, const std::string& b) {
    name_step end_a, end_b;
    struct stat dir_a, dir_b;
    return step_to_create(a, &end_a) && step_to_create(b, &end_b) && end_a.last == end_b.last &&
           stat(end_a.dir.c_str(), &dir_a) == 0 && stat(end_b.dir.c_str(), &dir_b) == 0 &&
           dir_a.st_dev == dir_b.st_dev && dir_a.st_ino == dir_b.st_ino;
}
