// tervalen: splits a text file of fixed-column numeric records into a
// positive and a negative file by the sign of the key field, and writes
// PREFIX"Pos.txt" and PREFIX"Neg.txt" (options.h gives the command line).
//
// --part, --join and --summary are the steps of one split shared out over
// several processes or hosts (parts.h): each part's bytes, then where each
// part's lines go in the outputs, then the summary of the whole.
//
// This file is the flow: the arguments, then the option or the run; a run
// opens the source, takes the outputs, waits for the first bytes, empties
// the outputs, splits and closes.  Every path ends in finish() (console.h),
// which tells the outcome and gives the exit status; an interrupted run
// ends by its signal.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/interruption.h"
#include "driver/options.h"
#include "lines/record_kernel.h"
#include "run/outputs.h"
#include "run/parts.h"
#include "run/progress.h"
#include "run/source.h"
#include "run/splitter.h"
#include "system/system.h"

namespace {

outcome run(const std::vector<std::string>& args);

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything else: descriptors 0-2 open, so no file takes their
    // place, though each that was closed stays closed to the program; and a
    // write refused by a closed pipe or the file size limit fails like any
    // other write instead of ending the process.
    prepare_process();
    watch_for_interruption_of_runs();
    try {
        return finish(run(program_arguments(argc, argv)));
    } catch (...) {
        // What is left to throw is the standard library running out of memory
        // for a name or a message; the records' memory is had, or refused,
        // before any output is opened.
        return finish(outcome::no_memory());
    }
}

namespace {

outcome run_split(const command& asked);
outcome run_join();

// A TERVALEN_KERNEL the record loop cannot use stops the run before any
// file is touched, and --version, which names the kernel a run would use.
std::optional<outcome> refused_kernel() {
    std::string refused = record_kernel_refusal();
    if (refused.empty()) return std::nullopt;
    return outcome::refused_setting(std::move(refused));
}

outcome run(const std::vector<std::string>& args) {
    const command asked = parse_command(args);
    switch (asked.kind) {
        case command_kind::usage:
            break;
        case command_kind::help:
            return outcome::answer(std::string(help_page));
        case command_kind::version:
            if (std::optional<outcome> refused = refused_kernel()) return std::move(*refused);
            return outcome::answer(version_text());
        case command_kind::join:
            return run_join();
        case command_kind::summary:
            return outcome::summary(asked.positive, asked.negative);
        case command_kind::split:
        case command_kind::part:
        case command_kind::whole_part:
            if (std::optional<outcome> refused = refused_kernel()) return std::move(*refused);
            return run_split(asked);
    }
    return outcome::usage();
}

// --join: the parts' reports on standard input, after the line with the
// source's size, turned into where each part's lines go (parts.h).
outcome run_join() {
    std::string reports;
    char buffer[1 << 16];
    for (;;) {
        const long got = read_some(standard_input, buffer, sizeof buffer);
        if (got < 0) {
            return outcome::failed_without_message().because_of_stream("standard input",
                                                                       last_system_failure());
        }
        if (got == 0) break;
        reports.append(buffer, static_cast<std::size_t>(got));
    }
    std::string reason;
    std::optional<std::string> plan = join_parts(reports, &reason);
    if (!plan) return outcome::failed_without_message().because("the parts' reports: " + reason);
    return outcome::answer_lines(std::move(*plan));
}

// --part START END: the range refused before any byte is read; a range past
// the source's end is told with what was asked and the size there is.
std::optional<outcome> refused_range(source_file& source, const command& asked) {
    system_failure why;
    switch (source.take_range(asked.start, asked.end, &why)) {
        case range_refusal::none:
            break;
        case range_refusal::not_regular:
            return outcome::failed(message::input_unopenable).because_of_file(source.name(), why);
        case range_refusal::past_end:
            return outcome::failed(message::input_unreadable)
                .because_of_file(source.name(), "bytes " + asked.start_text + " to " +
                                                    asked.end_text + " asked of its " +
                                                    std::to_string(source.facts().size));
        case range_refusal::unplaceable:
            return outcome::failed(message::input_unreadable).because_of_file(source.name(), why);
    }
    return std::nullopt;
}

// The message for output names refused before either file is touched; a
// name the system layer refuses, and an output that leads to standard
// input, are told with the name and why, as an output that cannot be
// opened is.
std::optional<outcome> refused_outputs(const output_files& out, const source_file& source) {
    int refused_output;
    system_failure why;
    switch (out.refusal(source.facts(), &refused_output, &why)) {
        case output_refusal::none:
            break;
        case output_refusal::name_refused:
            return outcome::failed(message::output_unopenable)
                .because_of_file(out.name(refused_output), why);
        case output_refusal::is_source:
            return outcome::failed(message::would_overwrite_input);
        case output_refusal::is_standard_input:
            return outcome::failed(message::output_unopenable)
                .because_of_file(out.name(refused_output),
                                 named_failure(failure_kind::is_standard_input));
        case output_refusal::one_file:
            return outcome::failed(message::outputs_one_file);
    }
    return std::nullopt;
}

// What the source gives first, or its end, read while the outputs are held
// and before they are emptied: a named pipe waits for its writer first.
split_result first_bytes(prepared_split& split, const source_file& source) {
    if (!source.wait_for_writer()) {
        split_result failed;
        failed.status = split_status::read_failed;
        failed.failure = last_system_failure();
        return failed;
    }
    return read_first_bytes(split, source.fd());
}

// A run's end, from what the split did and how the outputs closed.  A
// failed write was cut back to its whole lines by the writer.  A failed
// close is a failed write too: data may not have reached the file.
outcome ending_of(const split_result& result, const output_failures& closing,
                  const source_file& source, const output_files& out, const command& asked) {
    const bool closed = closing.count == 0;
    switch (result.status) {
        case split_status::done:
            break;
        case split_status::write_failed:
            return outcome::failed(message::output_unwritable)
                .because_of_outputs(closing, out)
                .because_of_file(out.name(result.failed_output), result.failure);
        case split_status::read_failed:
            if (!closed) {
                return outcome::failed(message::output_unwritable).because_of_outputs(closing, out);
            }
            return outcome::failed(message::input_unreadable)
                .because_of_file(source.name(), result.failure);
        case split_status::no_memory:
            return outcome::no_memory().because_of_outputs(closing, out);
        case split_status::interrupted:
            wait_for_interruption_to_end();  // the thread that took it ends the process
    }
    if (!closed)
        return outcome::failed(message::output_unwritable).because_of_outputs(closing, out);
    if (asked.kind == command_kind::split) {
        return outcome::summary(result.positive_count, result.negative_count);
    }
    // A whole part's range is counted from its own first byte: 0 to every
    // byte it was given.
    part_report report;
    report.start = asked.start;
    report.end = asked.kind == command_kind::whole_part ? result.bytes_taken : asked.end;
    report.records[positive_output] = static_cast<std::uint64_t>(result.positive_count);
    report.records[negative_output] = static_cast<std::uint64_t>(result.negative_count);
    report.bytes[positive_output] = result.whole_line_bytes[positive_output];
    report.bytes[negative_output] = result.whole_line_bytes[negative_output];
    report.met_end_mark = result.met_end_mark;
    report.end_mark_at = asked.start + result.bytes_before_end;
    return outcome::answer_lines(report_line(report));
}

// SOURCE PREFIX, or --part START END SOURCE PREFIX: the bytes [START, END)
// of the regular file SOURCE split as a run splits a whole source, with the
// part's report (parts.h) in place of the summary.  A part ends at END, or
// at its first 0x1A before END.
//
// --part SOURCE PREFIX: all of SOURCE, a pipe such as /dev/stdin too, split
// as one part of a larger source, its report counted from the part's own
// first byte.  The source is read on past its first 0x1A to its end, so
// that the report's end is every byte given and whoever cut the parts can
// tell that each got all its bytes.
outcome run_split(const command& asked) {
    const bool is_range = asked.kind == command_kind::part;
    output_files out(asked.prefix);
    if (!console_apart_from_outputs(out)) return outcome::failed(message::console_is_output);
    say(message::in_progress);

    source_file source(asked.source_name);
    system_failure unopened;
    if (!source.open(&unopened)) {
        return outcome::failed(message::input_unopenable).because_of_file(source.name(), unopened);
    }
    if (is_range) {
        if (std::optional<outcome> refused = refused_range(source, asked))
            return std::move(*refused);
    }
    if (std::optional<outcome> refused = refused_outputs(out, source)) return std::move(*refused);

    // Every buffer of the run, had before an output is emptied.
    const std::uint64_t total_bytes = is_range ? asked.end - asked.start : source.bytes_to_end();
    progress_counters progress;
    split_options options;
    options.progress = &progress;
    if (is_range) options.byte_limit = asked.end - asked.start;
    prepared_split split(options);
    if (!split.ready()) return outcome::no_memory();

    // Open and lock the outputs, then the source's first bytes or its end,
    // and only then empty the outputs.
    const taken_outputs taken = out.take();
    switch (taken.status) {
        case taking::taken:
            break;
        case taking::unopenable:
            return outcome::failed(message::output_unopenable)
                .because_of_outputs(taken.failures, out);
        case taking::one_file:
            return outcome::failed(message::outputs_one_file);
    }
    if (const split_result first = first_bytes(split, source); first.status != split_status::done) {
        const output_failures closing = out.close();
        source.close();
        return ending_of(first, closing, source, out, asked);
    }
    if (const output_failures emptying = out.empty(); emptying.count != 0) {
        return outcome::failed(message::output_unopenable).because_of_outputs(emptying, out);
    }

    // A progress line on standard error while the records are split, if it
    // is a terminal; only a regular file's size is known beforehand.  None
    // when the source is a terminal: the user types the records there, and
    // a line drawn over them would wipe what is being typed.
    std::optional<progress_display> display;
    if (!source.facts().is_terminal) display.emplace(standard_error, total_bytes, progress);
    show_display(display ? &*display : nullptr);
    split_result result =
        split_source(split, source.fd(), out.fd(positive_output), out.fd(negative_output));
    if (display) display->stop();
    show_display(nullptr);
    const output_failures closing = out.close();
    if (asked.kind == command_kind::whole_part && result.status == split_status::done &&
        result.met_end_mark && !source.read_to_end(&result.bytes_taken, &result.failure)) {
        result.status = split_status::read_failed;
    }
    source.close();
    return ending_of(result, closing, source, out, asked);
}

}  // namespace
