// tervalen: splits a text file of fixed-column numeric records into a
// positive and a negative file by the sign of the key field.
//
//     tervalen SOURCE PREFIX
//     tervalen --part START END SOURCE PREFIX
//     tervalen --join < REPORTS
//     tervalen --summary POSITIVE NEGATIVE
//     tervalen --version | --help
//
// writes PREFIX"Pos.txt" and PREFIX"Neg.txt".  Every console message
// (messages.h) goes to standard output with CR LF line ends; a failure of
// the system is also told on standard error, as "tervalen: NAME: REASON"
// with the file's name and the system's reason.  Exit status: 0 after the
// summary, the help page or the version, 2 after the usage text or a
// refused TERVALEN_KERNEL, 1 after any failure message; an
// interrupted run ends by its signal.
//
// --part, --join and --summary are the steps of one split shared out over
// several processes or hosts (parts.h): each part's bytes, then where each
// part's lines go in the outputs, then the summary of the whole.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"
#include "name_text.h"
#include "outputs.h"
#include "parts.h"
#include "progress.h"
#include "record_kernel.h"
#include "splitter.h"
#include "system/system.h"
#include "text_writer.h"
#include "version.h"

namespace {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// Where the console messages and the reason lines go: standard output and
// standard error, but never into an output file (console_apart_from_outputs);
// -1 for nowhere.
struct console_streams {
    int messages = standard_output;
    int reasons = standard_error;
} console;

int run(const std::vector<std::string>& args);
int refuse(output_refusal refusal, const output_files& out, int refused_output, system_failure why);
// A byte range of the source, for --part; the whole source otherwise.
struct source_range {
    bool is_part = false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

int run_part(const std::vector<std::string>& args);
int run_join();
int run_summary(const std::vector<std::string>& args);
int run_split(const std::string& source_name, int source_fd, const file_facts& source,
              output_files& out, const source_range& range);
int report_outcome(const split_result& result, bool closed, const std::string& source_name,
                   const output_files& out, const source_range& range);
int option(std::string_view arg);
int answer(std::string_view text);
int answer_lines(std::string_view text);
bool kernel_usable();
void say(message id);
int fail(message id);
int fail_for_memory();
int fail_on_standard_output();
void report_failure(std::string_view name, system_failure failure);
bool told(const output_failures& failures, const output_files& out);
void tell_failure(std::string_view subject, system_failure failure);
void tell_text(std::string_view text);
bool console_apart_from_outputs(const output_files& out);
bool open_source(const std::string& name, int* fd, file_facts* facts);
bool print_summary(std::int64_t positive, std::int64_t negative);
void end_interrupted_run();
void hide_progress();
void show_progress_again();

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything else: descriptors 0-2 open, so no file takes their
    // place, though each that was closed stays closed to the program; and a
    // write refused by a closed pipe or the file size limit fails like any
    // other write instead of ending the process.
    prepare_process();
    // Before any other thread starts, so that none of them takes a signal.
    watch_for_interruption(end_interrupted_run, hide_progress, show_progress_again);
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
    if (args.size() == 5 && args[0] == "--part") return run_part(args);
    if (args.size() == 1 && args[0] == "--join") return run_join();
    if (args.size() == 3 && args[0] == "--summary") return run_summary(args);
    if (args.size() == 1 && args[0].starts_with("--")) return option(args[0]);
    if (args.size() != 2) {
        (void)write_text(standard_output, message_of(message::usage));
        return exit_usage;
    }
    if (!kernel_usable()) return exit_usage;
    const std::string& source_name = args[0];
    output_files out(args[1]);
    if (!console_apart_from_outputs(out)) return fail(message::console_is_output);
    say(message::in_progress);

    int source_fd;
    file_facts source;
    if (!open_source(source_name, &source_fd, &source)) return fail(message::input_unopenable);
    int refused_output;
    system_failure refused_why;
    if (const output_refusal refusal = out.refusal(source, &refused_output, &refused_why);
        refusal != output_refusal::none) {
        return refuse(refusal, out, refused_output, refused_why);
    }
    return run_split(source_name, source_fd, source, out, {});
}

// --part START END SOURCE PREFIX: the bytes [START, END) of the regular
// file SOURCE split as a run splits a whole source, into PREFIX's outputs,
// with the part's report (parts.h) in place of the summary.  The source
// ends at END, or at its first 0x1A before END.
int run_part(const std::vector<std::string>& args) {
    source_range range{true};
    if (!parse_count(args[1], &range.start) || !parse_count(args[2], &range.end) ||
        range.end < range.start) {
        (void)write_text(standard_output, message_of(message::usage));
        return exit_usage;
    }
    if (!kernel_usable()) return exit_usage;
    const std::string& source_name = args[3];
    output_files out(args[4]);
    if (!console_apart_from_outputs(out)) return fail(message::console_is_output);
    say(message::in_progress);

    int source_fd;
    file_facts source;
    if (!open_source(source_name, &source_fd, &source)) return fail(message::input_unopenable);
    // The range is read by seeking: only a regular file holds still for it.
    if (!source.is_regular) {
        report_failure(source_name, named_failure(failure_kind::not_regular));
        (void)close_file(source_fd);
        return fail(message::input_unopenable);
    }
    if (range.end > source.size) {
        tell_text(name_for_console(source_name) + ": bytes " + args[1] + " to " + args[2] +
                  " asked of its " + std::to_string(source.size));
        (void)close_file(source_fd);
        return fail(message::input_unreadable);
    }
    if (!set_file_position(source_fd, range.start)) {
        report_failure(source_name, last_system_failure());
        (void)close_file(source_fd);
        return fail(message::input_unreadable);
    }
    int refused_output;
    system_failure refused_why;
    if (const output_refusal refusal = out.refusal(source, &refused_output, &refused_why);
        refusal != output_refusal::none) {
        (void)close_file(source_fd);
        return refuse(refusal, out, refused_output, refused_why);
    }
    return run_split(source_name, source_fd, source, out, range);
}

// --join: the parts' reports on standard input, after the line with the
// source's size, turned into where each part's lines go (parts.h).
int run_join() {
    std::string reports;
    char buffer[1 << 16];
    for (;;) {
        const long got = read_some(standard_input, buffer, sizeof buffer);
        if (got < 0) {
            tell_failure("standard input", last_system_failure());
            return exit_failed;
        }
        if (got == 0) break;
        reports.append(buffer, static_cast<std::size_t>(got));
    }
    std::string reason;
    const std::optional<std::string> plan = join_parts(reports, &reason);
    if (!plan) {
        tell_text("the parts' reports: " + reason);
        return exit_failed;
    }
    return answer_lines(*plan);
}

// --summary POSITIVE NEGATIVE: the summary of a run with those counts.
int run_summary(const std::vector<std::string>& args) {
    std::uint64_t positive;
    std::uint64_t negative;
    if (!parse_count(args[1], &positive) || !parse_count(args[2], &negative) ||
        positive > INT64_MAX || negative > INT64_MAX - positive) {
        (void)write_text(standard_output, message_of(message::usage));
        return exit_usage;
    }
    if (!print_summary(static_cast<std::int64_t>(positive), static_cast<std::int64_t>(negative)))
        return fail_on_standard_output();
    return exit_done;
}

// The message for output names refused before either file is touched; a
// name the system layer refuses, and an output that leads to standard
// input, are told with the name and why, as an output that cannot be
// opened is.
int refuse(output_refusal refusal, const output_files& out, int refused_output,
           system_failure why) {
    switch (refusal) {
        case output_refusal::none:
            break;
        case output_refusal::name_refused:
            report_failure(out.name(refused_output), why);
            return fail(message::output_unopenable);
        case output_refusal::is_source:
            return fail(message::would_overwrite_input);
        case output_refusal::is_standard_input:
            report_failure(out.name(refused_output),
                           named_failure(failure_kind::is_standard_input));
            return fail(message::output_unopenable);
        case output_refusal::one_file:
            return fail(message::outputs_one_file);
    }
    return exit_done;
}

// The only options, each the one argument: anything else that starts with
// "--" gets the usage text.  A file of such a name is given as ./--help.
int option(std::string_view arg) {
    if (arg == "--version") {
        if (!kernel_usable()) return exit_usage;
        return answer(std::string("tervalen ") + tervalen_version + "\n" + record_kernels_line() +
                      "\n");
    }
    if (arg == "--help") return answer(help_page);
    (void)write_text(standard_output, message_of(message::usage));
    return exit_usage;
}

// What an option asked for, on standard output.  Text that could not be
// written is a failure, told as the summary's is: the caller of
// `tervalen --version >/dev/full` must not take silence for an answer.
int answer(std::string_view text) {
    return write_text(standard_output, text) ? exit_done : fail_on_standard_output();
}

// Lines for a program to read, a part's report or the plan of the parts:
// as they are, each ended by a line feed alone on every system.
int answer_lines(std::string_view text) {
    return write_all(standard_output, text.data(), text.size()) ? exit_done
                                                                : fail_on_standard_output();
}

// A TERVALEN_KERNEL the record loop cannot use stops the run before any
// file is touched, and --version, which names the kernel a run would use.
// The refusal goes to standard error.
bool kernel_usable() {
    const std::string refused = record_kernel_refusal();
    if (refused.empty()) return true;
    (void)write_text(standard_error, "tervalen: " + refused + "\n");
    return false;
}

// The progress display of the run under way, which an interruption erases.
std::mutex shown_display_mutex;
progress_display* shown_display = nullptr;

void show_display(progress_display* display) {
    std::lock_guard lock(shown_display_mutex);
    shown_display = display;
}

// How long an interrupted run may go on writing the records it has read,
// so that it ends within a second of the signal whatever the outputs do.
constexpr std::chrono::milliseconds interrupted_writing_time{600};

// Runs on the thread that takes the signal, before the process ends by it:
// every whole record read is written, as far as the outputs take it in
// interrupted_writing_time, then no write is started, and the progress
// line is erased.  A second interruption stops the waiting.
void end_interrupted_run() {
    (void)stop_split_for_interruption(std::chrono::steady_clock::now() + interrupted_writing_time,
                                      interruption_repeated);
    close_output_gate();
    std::lock_guard lock(shown_display_mutex);
    if (shown_display != nullptr) shown_display->stop();
}

// Run on the thread that takes Ctrl+Z: the progress line is erased before
// the process stops, so the shell's prompt does not come up beside it, and
// drawn again once the process is continued.
void hide_progress() {
    std::lock_guard lock(shown_display_mutex);
    if (shown_display != nullptr) shown_display->suspend();
}

void show_progress_again() {
    std::lock_guard lock(shown_display_mutex);
    if (shown_display != nullptr) shown_display->resume();
}

// The bytes a progress line counts to: from where reading starts, which
// for standard input may be after what the shell has already read (a
// header), to the end of a regular file; 0 when not known.
std::uint64_t bytes_to_read(int source_fd, const file_facts& source, const source_range& range) {
    if (range.is_part) return range.end - range.start;
    std::uint64_t start = 0;
    if (!source.is_regular || !file_position(source_fd, &start) || start >= source.size) return 0;
    return source.size - start;
}

// From the memory of the run to the summary.
int run_split(const std::string& source_name, int source_fd, const file_facts& source,
              output_files& out, const source_range& range) {
    const std::uint64_t total_bytes = bytes_to_read(source_fd, source, range);
    // Every buffer of the run, had before an output is emptied.
    progress_counters progress;
    split_options options;
    options.progress = &progress;
    if (range.is_part) options.byte_limit = range.end - range.start;
    prepared_split split(options);
    if (!split.ready()) return fail_for_memory();
    const taken_outputs taken = out.take(split, source_fd);
    switch (taken.status) {
        case taking::taken:
            break;
        case taking::unopenable:
            (void)told(taken.failures, out);
            return fail(message::output_unopenable);
        case taking::one_file:
            return fail(message::outputs_one_file);
        case taking::source_failed: {
            const bool closed = told(out.close(), out);
            (void)close_file(source_fd);
            return report_outcome(taken.first_bytes, closed, source_name, out, range);
        }
    }

    // A progress line on standard error while the records are split, if it
    // is a terminal; only a regular file's size is known beforehand.  None
    // when the source is a terminal: the user types the records there, and
    // a line drawn over them would wipe what is being typed.
    std::optional<progress_display> display;
    if (!source.is_terminal) display.emplace(standard_error, total_bytes, progress);
    show_display(display ? &*display : nullptr);
    const split_result result =
        split_source(split, source_fd, out.fd(positive_output), out.fd(negative_output));
    if (display) display->stop();
    show_display(nullptr);
    const bool closed = told(out.close(), out);
    (void)close_file(source_fd);
    return report_outcome(result, closed, source_name, out, range);
}

// A failed write was cut back to its whole lines by the writer.  A failed
// close is a failed write too: data may not have reached the file.
int report_outcome(const split_result& result, bool closed, const std::string& source_name,
                   const output_files& out, const source_range& range) {
    switch (result.status) {
        case split_status::done:
            break;
        case split_status::write_failed:
            report_failure(out.name(result.failed_output), result.failure);
            return fail(message::output_unwritable);
        case split_status::read_failed:
            if (!closed) return fail(message::output_unwritable);
            report_failure(source_name, result.failure);
            return fail(message::input_unreadable);
        case split_status::no_memory:
            return fail_for_memory();
        case split_status::interrupted:
            wait_for_interruption_to_end();  // the thread that took it ends the process
    }
    if (!closed) return fail(message::output_unwritable);
    if (range.is_part) {
        part_report report;
        report.start = range.start;
        report.end = range.end;
        report.records[positive_output] = static_cast<std::uint64_t>(result.positive_count);
        report.records[negative_output] = static_cast<std::uint64_t>(result.negative_count);
        report.bytes[positive_output] = result.whole_line_bytes[positive_output];
        report.bytes[negative_output] = result.whole_line_bytes[negative_output];
        report.met_end_mark = result.met_end_mark;
        report.end_mark_at = range.start + result.bytes_before_end;
        return answer_lines(report_line(report));
    }
    if (!print_summary(result.positive_count, result.negative_count))
        return fail_on_standard_output();
    return exit_done;
}

void say(message id) {
    if (console.messages >= 0) (void)write_text(console.messages, message_of(id));
}

int fail(message id) {
    say(id);
    return exit_failed;
}

// The message is written as it stands, CR LF and all: turning it into
// console text would need memory.  The reason line needs a little, which
// is usually there again once the run's own has been let go.
int fail_for_memory() {
    static constexpr std::string_view message = "\r\nNot enough memory.\r\n";
    static_assert(message.substr(2, 18) == message_of(message::no_memory).substr(1, 18));
    if (console.messages >= 0) (void)write_all(console.messages, message.data(), message.size());
    try {
        tell_failure({}, named_failure(failure_kind::no_memory));
    } catch (...) {
        // No memory even for the reason: the message has said it.
    }
    return exit_failed;
}

// Standard output refused the text the run ended on: the summary, or what
// an option asked for.  Its reason goes to standard error.
int fail_on_standard_output() {
    tell_failure("standard output", last_system_failure());
    return exit_failed;
}

// A failure of the system on the file `name`, which is shown as a shell
// reads it back: quoted when it would not read back as it stands, the
// empty name as ''.
void report_failure(std::string_view name, system_failure failure) {
    tell_failure(name_for_console(name), failure);
}

// Tells each output's failure of one step; true when there was none.
bool told(const output_failures& failures, const output_files& out) {
    for (int i = 0; i < failures.count; ++i) {
        report_failure(out.name(failures.output[i]), failures.why[i]);
    }
    return failures.count == 0;
}

// The one way a failure of the system is told: on standard error, what
// failed (a file's name as report_failure shows it, "standard output", or
// nothing) and the reason; standard output keeps its message.
void tell_failure(std::string_view subject, system_failure failure) {
    std::string line;
    if (!subject.empty()) line.append(subject).append(": ");
    line.append(failure_reason(failure));
    tell_text(line);
}

// One reason line on standard error, after the program's name.
void tell_text(std::string_view text) {
    std::string line = "tervalen: ";
    line.append(text).append("\n");
    if (console.reasons >= 0) (void)write_text(console.reasons, line);
}

// Standard output or standard error redirected into an output file would
// put messages among the records and the records over the messages; an
// output that leads to the console's pipe, socket or terminal (a link to
// /dev/stdout) would mix records and messages in one stream.  Either is
// refused before either file is touched.  The message goes to a stream that
// is not an output file; with both in output files, nothing is written at
// all.
bool console_apart_from_outputs(const output_files& out) {
    const stream_place output_place = out.place_of_stream(standard_output);
    const stream_place error_place = out.place_of_stream(standard_error);
    if (output_place == stream_place::apart && error_place == stream_place::apart) return true;
    const bool output_usable = output_place != stream_place::output_file;
    const bool error_usable = error_place != stream_place::output_file;
    console.messages = output_usable ? standard_output : error_usable ? standard_error : -1;
    if (!error_usable) console.reasons = -1;
    say(message::in_progress);
    return false;
}

// True when the source is the program's own standard output or standard
// error, a pipe or an ordinary file: reading it would read back what the
// program writes there, or wait forever for itself.  A terminal or a
// socket read as the source gives what the other side sends, and is no
// concern.
bool source_is_console(const file_facts& source) {
    if (!source.is_regular && !source.is_pipe) return false;
    for (int fd : {standard_output, standard_error}) {
        file_facts stream;
        if (describe_file(fd, &stream) && same_file(stream.identity, source.identity)) return true;
    }
    return false;
}

// Opens the source for reading; a directory is refused by the system layer,
// the program's own standard output or error here.
bool open_source(const std::string& name, int* fd, file_facts* facts) {
    *fd = open_source_file(name);
    if (*fd < 0) {
        report_failure(name, last_system_failure());
        return false;
    }
    const bool described = describe_file(*fd, facts);
    if (!described || source_is_console(*facts)) {
        report_failure(name,
                       described ? named_failure(failure_kind::is_console) : last_system_failure());
        (void)close_file(*fd);
        return false;
    }
    return true;
}

// The summary's text with each count put in for a `summary_count`.
bool print_summary(std::int64_t positive, std::int64_t negative) {
    const std::int64_t counts[] = {positive + negative, positive, negative};
    std::string text;
    std::size_t next_count = 0;
    for (const char c : message_of(message::summary)) {
        if (c != summary_count) {
            text += c;
            continue;
        }
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, counts[next_count++]).ptr;
        text.append(digits, end);
    }
    return console.messages >= 0 && write_text(console.messages, text);
}

}  // namespace
