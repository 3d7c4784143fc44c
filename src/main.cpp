// tervalen: splits a text file of fixed-column numeric records into a
// positive and a negative file by the sign of the key field.
//
//     tervalen SOURCE PREFIX
//
// writes PREFIX"Pos.txt" and PREFIX"Neg.txt".  Every console message goes to
// standard output with CR LF line ends.  Exit status: 0 after the summary,
// 2 after the usage text, 1 after any failure message.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "progress.h"
#include "splitter.h"
#include "text_writer.h"

namespace {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

int fail(std::string_view message);
bool open_source(const char* name, int* fd, struct stat* st);
bool names_file(const std::string& name, const struct stat& file);
int open_output(const std::string& name);
bool close_output(int fd);
bool print_summary(std::int64_t positive, std::int64_t negative);

}  // namespace

int main(int argc, char* argv[]) {
    // A pipe whose reader has gone makes a write fail like any other write
    // error, reported and turned into the exit status, instead of ending the
    // process silently halfway through the files.
    signal(SIGPIPE, SIG_IGN);
    if (argc != 3) {
        write_text(STDOUT_FILENO, "\nUse: tervalen <source> <targetprefix>\n\n");
        return exit_usage;
    }
    write_text(STDOUT_FILENO, "In Progress...\n");

    int source_fd;
    struct stat source_stat;
    if (!open_source(argv[1], &source_fd, &source_stat)) {
        return fail("\nUnable to open input file.\n");
    }

    const std::string prefix = argv[2];
    const std::string positive_name = prefix + "Pos.txt";
    const std::string negative_name = prefix + "Neg.txt";
    // Opening an output empties it; if it is the source itself, under any
    // name, the records would be lost before they are read.
    if (names_file(positive_name, source_stat) || names_file(negative_name, source_stat)) {
        return fail("\nOutput file would overwrite input file.\n");
    }
    // Both opens are made before either result is looked at, so a failure of
    // one still leaves the other created and empty.
    const int positive_fd = open_output(positive_name);
    const int negative_fd = open_output(negative_name);
    if (positive_fd < 0 || negative_fd < 0) {
        return fail("\nUnable to open output file(s).\n");
    }

    // A progress line on standard error while the records are split, if it
    // is a terminal; only a regular file's size is known beforehand.
    progress_counters progress;
    split_options options;
    options.progress = &progress;
    const std::uint64_t source_size =
        S_ISREG(source_stat.st_mode) ? static_cast<std::uint64_t>(source_stat.st_size) : 0;
    progress_display display(STDERR_FILENO, source_size, progress);
    const split_result result = split_source(source_fd, positive_fd, negative_fd, options);
    display.stop();
    // Closed in this order; a failed close means data may not have reached
    // the file.
    bool closed = close_output(negative_fd);
    closed = close_output(positive_fd) && closed;
    close(source_fd);

    if (result.status == split_status::write_failed || !closed) {
        return fail("\nUnable to write output file(s).\n");
    }
    if (result.status == split_status::read_failed) {
        return fail("\nUnable to read input file.\n");
    }
    return print_summary(result.positive_count, result.negative_count) ? exit_done : exit_failed;
}

namespace {

int fail(std::string_view message) {
    write_text(STDOUT_FILENO, message);
    return exit_failed;
}

// Opens the source for reading.  A directory is no source, although the
// system lets it be opened.
bool open_source(const char* name, int* fd, struct stat* st) {
    *fd = open(name, O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return false;
    if (fstat(*fd, st) != 0 || S_ISDIR(st->st_mode)) {
        close(*fd);
        return false;
    }
    return true;
}

// True when `name` resolves to `file`, through links or not.
bool names_file(const std::string& name, const struct stat& file) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

// Creates the file or empties an existing one.
int open_output(const std::string& name) {
    return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool close_output(int fd) {
    return close(fd) == 0;
}

bool print_summary(std::int64_t positive, std::int64_t negative) {
    std::string text = "\nSum: ";
    const auto append_count = [&text](std::int64_t n) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        text.append(digits, end);
    };
    append_count(positive + negative);
    text += "   Pos: ";
    append_count(positive);
    text += "   Neg: ";
    append_count(negative);
    text += "\n\nEnd.\n";
    return write_text(STDOUT_FILENO, text);
}

}  // namespace
