// tervalen: splits a text file of fixed-column numeric records into a
// positive and a negative file by the sign of the key field.
//
//     tervalen SOURCE PREFIX
//
// writes PREFIX"Pos.txt" and PREFIX"Neg.txt".  Every console message goes to
// standard output with CR LF line ends; a failure of the system is also told
// on standard error, as "tervalen: NAME: REASON" with the file's name and
// the system's reason.  Exit status: 0 after the summary, 2 after the usage
// text or a refused TERVALEN_KERNEL, 1 after any failure message.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "progress.h"
#include "record_kernel.h"
#include "splitter.h"
#include "system.h"
#include "text_writer.h"

namespace {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// The two outputs, indexed as the record loop indexes them.
struct outputs {
    std::string name[2];
    int fd[2] = {-1, -1};
};

int run(const std::vector<std::string>& args);
int fail(std::string_view message);
int fail_for_memory();
void tell_why(std::string_view name, std::string_view reason);
bool open_source(const std::string& name, int* fd, file_facts* facts);
bool names_file(const std::string& name, const file_identity& file);
bool open_outputs(outputs& out);
bool outputs_are_one_file(const outputs& out);
void cut_back_failed_output(const outputs& out, const split_result& result);
bool close_outputs(const outputs& out);
bool print_summary(std::int64_t positive, std::int64_t negative);

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything else: descriptors 0-2 open, so no file takes their
    // place, and a write refused by a closed pipe or the file size limit
    // fails like any other write instead of ending the process.
    prepare_process();
    try {
        return run(program_arguments(argc, argv));
    } catch (...) {
        // What is left to throw is the standard library running out of memory
        // for a name or a message; the records' memory is had, or refused,
        // before any output is opened.
        return fail_for_memory();
    }
}

namespace {

int run(const std::vector<std::string>& args) {
    // The record kernel, before any file is touched: the default one, or
    // the one TERVALEN_KERNEL names.
    if (const std::string refused = choose_record_kernel(environment_variable("TERVALEN_KERNEL"));
        !refused.empty()) {
        (void)write_text(standard_error, "tervalen: " + refused + "\n");
        return exit_usage;
    }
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
    outputs out;
    out.name[positive_output] = prefix + "Pos.txt";
    out.name[negative_output] = prefix + "Neg.txt";
    // Opening an output empties it; if it is the source itself, under any
    // name, the records would be lost before they are read.
    if (names_file(out.name[positive_output], source.identity) ||
        names_file(out.name[negative_output], source.identity)) {
        return fail("\nOutput file would overwrite input file.\n");
    }
    // Two names of one file would be written at two offsets at once, each
    // overwriting the other's records.
    file_identity positive_file;
    if (identify_file(out.name[positive_output], &positive_file) &&
        names_file(out.name[negative_output], positive_file)) {
        return fail("\nOutput files would be one file.\n");
    }

    // Every buffer of the run, had before an output is emptied.
    progress_counters progress;
    split_options options;
    options.progress = &progress;
    prepared_split split(options);
    if (!split.ready()) return fail_for_memory();

    if (!open_outputs(out)) return fail("\nUnable to open output file(s).\n");
    // A link to a name that did not exist yet: the first open created the
    // file the second opened again.  Nothing was in it.
    if (outputs_are_one_file(out)) return fail("\nOutput files would be one file.\n");

    // A progress line on standard error while the records are split, if it
    // is a terminal; only a regular file's size is known beforehand.
    progress_display display(standard_error, source.size, progress);
    const split_result result =
        split_source(split, source_fd, out.fd[positive_output], out.fd[negative_output]);
    display.stop();
    if (result.status == split_status::write_failed) cut_back_failed_output(out, result);
    // Closed in this order; a failed close means data may not have reached
    // the file.
    const bool closed = close_outputs(out);
    (void)close_file(source_fd);

    if (result.status == split_status::write_failed) {
        tell_why(out.name[result.failed_output], failure_reason(result.failure));
        return fail("\nUnable to write output file(s).\n");
    }
    if (!closed) return fail("\nUnable to write output file(s).\n");
    if (result.status == split_status::read_failed) {
        tell_why(args[0], failure_reason(result.failure));
        return fail("\nUnable to read input file.\n");
    }
    if (!print_summary(result.positive_count, result.negative_count)) {
        tell_why("standard output", failure_reason(last_system_failure()));
        return exit_failed;
    }
    return exit_done;
}

int fail(std::string_view message) {
    (void)write_text(standard_output, message);
    return exit_failed;
}

// Written as it stands, CR LF and all: turning it into console text would
// need memory.
int fail_for_memory() {
    static constexpr std::string_view message = "\r\nNot enough memory.\r\n";
    (void)write_all(standard_output, message.data(), message.size());
    return exit_failed;
}

// Names on standard error the file a failure concerns and the system's
// reason; standard output keeps its message.
void tell_why(std::string_view name, std::string_view reason) {
    std::string line = "tervalen: ";
    line.append(name).append(": ").append(reason).append("\n");
    (void)write_text(standard_error, line);
}

// Opens the source for reading.  A directory is no source, although the
// system lets it be opened.
bool open_source(const std::string& name, int* fd, file_facts* facts) {
    *fd = open_source_file(name);
    if (*fd < 0) {
        tell_why(name, failure_reason(last_system_failure()));
        return false;
    }
    if (!describe_file(*fd, facts)) {
        tell_why(name, failure_reason(last_system_failure()));
        (void)close_file(*fd);
        return false;
    }
    if (facts->is_directory) {
        tell_why(name, "Is a directory");
        (void)close_file(*fd);
        return false;
    }
    return true;
}

// True when `name` leads to `file`, through links or not.
bool names_file(const std::string& name, const file_identity& file) {
    file_identity named;
    return identify_file(name, &named) && same_file(named, file);
}

// Creates or empties both outputs.  Both opens are made before either result
// is looked at, so a failure of one still leaves the other created and empty.
bool open_outputs(outputs& out) {
    bool opened = true;
    for (int file : {positive_output, negative_output}) {
        out.fd[file] = open_output_file(out.name[file]);
        if (out.fd[file] < 0) {
            tell_why(out.name[file], failure_reason(last_system_failure()));
            opened = false;
        }
    }
    return opened;
}

bool outputs_are_one_file(const outputs& out) {
    file_facts positive, negative;
    return describe_file(out.fd[positive_output], &positive) &&
           describe_file(out.fd[negative_output], &negative) &&
           same_file(positive.identity, negative.identity);
}

// The write that failed may have left the first part of a line, which would
// read as a record of its own.  Where the file can be cut back, it is, to
// the end of its last whole line; a pipe or a device keeps what it got.
void cut_back_failed_output(const outputs& out, const split_result& result) {
    const int file = result.failed_output;
    (void)cut_file(out.fd[file], result.whole_line_bytes[file]);
}

// Closes the negative output, then the positive one.
bool close_outputs(const outputs& out) {
    bool closed = true;
    for (int file : {negative_output, positive_output}) {
        if (!close_file(out.fd[file])) {
            tell_why(out.name[file], failure_reason(last_system_failure()));
            closed = false;
        }
    }
    return closed;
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
