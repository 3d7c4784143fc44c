// tervalen: splits a text file of fixed-column numeric records into a
// positive and a negative file by the sign of the key field.
//
//     tervalen SOURCE PREFIX
//     tervalen --version | --help
//
// writes PREFIX"Pos.txt" and PREFIX"Neg.txt".  Every console message
// (messages.h) goes to standard output with CR LF line ends; a failure of
// the system is also told on standard error, as "tervalen: NAME: REASON"
// with the file's name and the system's reason.  Exit status: 0 after the
// summary, the help page or the version, 2 after the usage text or a
// refused TERVALEN_KERNEL, 1 after any failure message; an
// interrupted run ends by its signal.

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
#include "progress.h"
#include "record_kernel.h"
#include "splitter.h"
#include "system.h"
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

// The two outputs, indexed as the record loop indexes them.
struct outputs {
    std::string name[2];
    int fd[2] = {-1, -1};
};

int run(const std::vector<std::string>& args);
int run_split(const std::string& source_name, int source_fd, const file_facts& source,
              outputs& out);
int report_outcome(const split_result& result, bool closed, const std::string& source_name,
                   const outputs& out);
int option(std::string_view arg);
int answer(std::string_view text);
bool kernel_usable();
void say(message id);
int fail(message id);
int fail_for_memory();
int fail_on_standard_output();
void report_failure(std::string_view name, system_failure failure);
void tell_failure(std::string_view subject, system_failure failure);
bool console_apart_from_outputs(const outputs& out);
bool open_source(const std::string& name, int* fd, file_facts* facts);
bool names_file(const std::string& name, const file_identity& file);
bool output_names_refused(const outputs& out, const file_identity& source);
bool open_outputs(outputs& out);
bool lock_outputs(const outputs& out);
bool empty_outputs(const outputs& out);
bool outputs_are_one_file(const outputs& out);
bool close_outputs(const outputs& out);
bool print_summary(std::int64_t positive, std::int64_t negative);
void end_interrupted_run();
void hide_progress();
void show_progress_again();

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything else: descriptors 0-2 open, so no file takes their
    // place, and a write refused by a closed pipe or the file size limit
    // fails like any other write instead of ending the process.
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
    if (args.size() == 1 && args[0].starts_with("--")) return option(args[0]);
    if (args.size() != 2) {
        (void)write_text(standard_output, message_of(message::usage));
        return exit_usage;
    }
    if (!kernel_usable()) return exit_usage;
    const std::string& source_name = args[0];
    outputs out;
    out.name[positive_output] = args[1] + "Pos.txt";
    out.name[negative_output] = args[1] + "Neg.txt";
    if (!console_apart_from_outputs(out)) return fail(message::console_is_output);
    say(message::in_progress);

    int source_fd;
    file_facts source;
    if (!open_source(source_name, &source_fd, &source)) return fail(message::input_unopenable);
    if (output_names_refused(out, source.identity)) return exit_failed;
    return run_split(source_name, source_fd, source, out);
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

// From the memory of the run to the summary.
int run_split(const std::string& source_name, int source_fd, const file_facts& source,
              outputs& out) {
    // Every buffer of the run, had before an output is emptied.
    progress_counters progress;
    split_options options;
    options.progress = &progress;
    prepared_split split(options);
    if (!split.ready()) return fail_for_memory();
    if (!open_outputs(out)) return fail(message::output_unopenable);
    // A link to a name that did not exist yet: the first open created the
    // file the second opened again.  Nothing was in it.
    if (outputs_are_one_file(out)) return fail(message::outputs_one_file);
    if (!lock_outputs(out)) return fail(message::output_unopenable);
    // The source's first bytes, or its end, before either output is
    // emptied: a source that fails at once leaves both as they were.  The
    // outputs stay locked meanwhile, so no other run empties them either.
    if (const split_result started = read_first_bytes(split, source_fd);
        started.status != split_status::done) {
        const bool closed = close_outputs(out);
        (void)close_file(source_fd);
        return report_outcome(started, closed, source_name, out);
    }
    if (!empty_outputs(out)) return fail(message::output_unopenable);

    // A progress line on standard error while the records are split, if it
    // is a terminal; only a regular file's size is known beforehand.  None
    // when the source is a terminal: the user types the records there, and
    // a line drawn over them would wipe what is being typed.
    std::optional<progress_display> display;
    if (!source.is_terminal) display.emplace(standard_error, source.size, progress);
    show_display(display ? &*display : nullptr);
    const split_result result =
        split_source(split, source_fd, out.fd[positive_output], out.fd[negative_output]);
    if (display) display->stop();
    show_display(nullptr);
    const bool closed = close_outputs(out);
    (void)close_file(source_fd);
    return report_outcome(result, closed, source_name, out);
}

// A failed write was cut back to its whole lines by the writer.  A failed
// close is a failed write too: data may not have reached the file.
int report_outcome(const split_result& result, bool closed, const std::string& source_name,
                   const outputs& out) {
    switch (result.status) {
        case split_status::done:
            break;
        case split_status::write_failed:
            report_failure(out.name[result.failed_output], result.failure);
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

// The one way a failure of the system is told: on standard error, what
// failed (a file's name as report_failure shows it, "standard output", or
// nothing) and the reason; standard output keeps its message.
void tell_failure(std::string_view subject, system_failure failure) {
    std::string line = "tervalen: ";
    if (!subject.empty()) line.append(subject).append(": ");
    line.append(failure_reason(failure)).append("\n");
    if (console.reasons >= 0) (void)write_text(console.reasons, line);
}

// Where a console stream leads, beside the outputs.
enum class stream_place {
    apart,        // no output leads there, or it is a device such as
                  // /dev/null, where nothing is lost
    output_file,  // an output is this ordinary file
    output_sink,  // an output leads to this pipe, socket or terminal
};

stream_place place_of_stream(int fd, const outputs& out) {
    file_facts stream;
    if (!describe_file(fd, &stream) ||
        !(stream.is_regular || stream.is_pipe || stream.is_socket || stream.is_terminal) ||
        !(names_file(out.name[positive_output], stream.identity) ||
          names_file(out.name[negative_output], stream.identity))) {
        return stream_place::apart;
    }
    return stream.is_regular ? stream_place::output_file : stream_place::output_sink;
}

// Standard output or standard error redirected into an output file would
// put messages among the records and the records over the messages; an
// output that leads to the console's pipe, socket or terminal (a link to
// /dev/stdout) would mix records and messages in one stream.  Either is
// refused before either file is touched.  The message goes to a stream that
// is not an output file; with both in output files, nothing is written at
// all.
bool console_apart_from_outputs(const outputs& out) {
    const stream_place output_place = place_of_stream(standard_output, out);
    const stream_place error_place = place_of_stream(standard_error, out);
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

// True when `name` leads to `file`, through links or not.
bool names_file(const std::string& name, const file_identity& file) {
    file_identity named;
    return identify_file(name, &named) && same_file(named, file);
}

// Output names that would destroy data before either file is opened:
// opening an output empties it, so one that is the source, under any name,
// would lose the records before they are read; and two names of one file
// would be written at two offsets at once, each over the other's records.
bool output_names_refused(const outputs& out, const file_identity& source) {
    if (names_file(out.name[positive_output], source) ||
        names_file(out.name[negative_output], source)) {
        say(message::would_overwrite_input);
        return true;
    }
    file_identity positive_file;
    if (identify_file(out.name[positive_output], &positive_file) &&
        names_file(out.name[negative_output], positive_file)) {
        say(message::outputs_one_file);
        return true;
    }
    return false;
}

// Opens, or creates, both outputs without emptying them.  Both opens are
// made before either result is looked at, so each failure is told.
bool open_outputs(outputs& out) {
    bool opened = true;
    for (int file : {positive_output, negative_output}) {
        out.fd[file] = open_output_file(out.name[file]);
        if (out.fd[file] < 0) {
            report_failure(out.name[file], last_system_failure());
            opened = false;
        }
    }
    return opened;
}

// Locks both outputs against other runs before either is emptied: a file
// another run is writing is never emptied, and neither is emptied unless
// both are this run's.
bool lock_outputs(const outputs& out) {
    for (int file : {positive_output, negative_output}) {
        if (!lock_output_file(out.fd[file])) {
            report_failure(out.name[file], last_system_failure());
            return false;
        }
    }
    return true;
}

bool empty_outputs(const outputs& out) {
    for (int file : {positive_output, negative_output}) {
        if (!empty_file(out.fd[file])) {
            report_failure(out.name[file], last_system_failure());
            return false;
        }
    }
    return true;
}

bool outputs_are_one_file(const outputs& out) {
    file_facts positive, negative;
    return describe_file(out.fd[positive_output], &positive) &&
           describe_file(out.fd[negative_output], &negative) &&
           same_file(positive.identity, negative.identity);
}

// Closes the negative output, then the positive one, so that the reason
// lines of two failed closes come in one order on every run and system;
// each failure is told.  The locks go with the descriptors.
bool close_outputs(const outputs& out) {
    bool closed = true;
    for (int file : {negative_output, positive_output}) {
        if (!close_file(out.fd[file])) {
            report_failure(out.name[file], last_system_failure());
            closed = false;
        }
    }
    return closed;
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
