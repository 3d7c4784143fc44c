// tervalen: splits a text file of fixed-column numeric records into a
// positive and a negative file by the sign of the key field.
//
//     tervalen SOURCE PREFIX
//
// writes PREFIX"Pos.txt" and PREFIX"Neg.txt".  Every console message goes to
// standard output with CR LF line ends.  Exit status: 0 after the summary,
// 2 after the usage text, 1 after any failure message.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "progress.h"
#include "splitter.h"
#include "system.h"
#include "text_writer.h"

namespace {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

int fail(std::string_view message);
bool open_source(const std::string& name, int* fd, file_facts* facts);
bool names_file(const std::string& name, const file_facts& file);
bool print_summary(std::int64_t positive, std::int64_t negative);

}  // namespace

int main(int argc, char* argv[]) {
    // A pipe whose reader has gone, or a full file size limit, makes a write
    // fail like any other write error, reported and turned into the exit
    // status, instead of ending the process silently halfway through the
    // files.
    prepare_process();
    const std::vector<std::string> args = program_arguments(argc, argv);
    if (args.size() != 2) {
        (void)write_text(standard_output, "\nUse: tervalen <source> <targetprefix>\n\n");
        return exit_usage;
    }
    (void)write_text(standard_output, "In Progress...\n");

    int source_fd;
    file_facts source;
    if (!open_source(args[0], &source_fd, &source)) {
        return fail("\nUnable to open input file.\n");
    }

    const std::string& prefix = args[1];
    const std::string positive_name = prefix + "Pos.txt";
    const std::string negative_name = prefix + "Neg.txt";
    // Opening an output empties it; if it is the source itself, under any
    // name, the records would be lost before they are read.
    if (names_file(positive_name, source) || names_file(negative_name, source)) {
        return fail("\nOutput file would overwrite input file.\n");
    }
    // Both opens are made before either result is looked at, so a failure of
    // one still leaves the other created and empty.
    const int positive_fd = open_output_file(positive_name);
    const int negative_fd = open_output_file(negative_name);
    if (positive_fd < 0 || negative_fd < 0) {
        return fail("\nUnable to open output file(s).\n");
    }

    // A progress line on standard error while the records are split, if it
    // is a terminal; only a regular file's size is known beforehand.
    progress_counters progress;
    split_options options;
    options.progress = &progress;
    progress_display display(standard_error, source.size, progress);
    const split_result result = split_source(source_fd, positive_fd, negative_fd, options);
    display.stop();
    // Closed in this order; a failed close means data may not have reached
    // the file.
    bool closed = close_file(negative_fd);
    closed = close_file(positive_fd) && closed;
    (void)close_file(source_fd);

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
    (void)write_text(standard_output, message);
    return exit_failed;
}

// Opens the source for reading.  A directory is no source, although the
// system lets it be opened.
bool open_source(const std::string& name, int* fd, file_facts* facts) {
    *fd = open_source_file(name);
    if (*fd < 0) return false;
    if (!describe_file(*fd, facts) || facts->is_directory) {
        (void)close_file(*fd);
        return false;
    }
    return true;
}

// True when `name` resolves to `file`, through links or not.
bool names_file(const std::string& name, const file_facts& file) {
    file_identity named;
    return identify_file(name, &named) && same_file(named, file.identity);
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
    return write_text(standard_output, text);
}

}  // namespace
