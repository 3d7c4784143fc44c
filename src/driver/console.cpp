#include "driver/console.h"

#include <charconv>

#include "run/text_writer.h"
#include "text/name_text.h"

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

// One reason line on standard error, after the program's name.
void tell_text(std::string_view text) {
    std::string line = "tervalen: ";
    line.append(text).append("\n");
    if (console.reasons >= 0) (void)write_text(console.reasons, line);
}

// What failed (a file's name as because_of_file shows it, "standard
// output", or nothing) and the reason.
std::string failure_line(std::string_view subject, system_failure failure) {
    std::string line;
    if (!subject.empty()) line.append(subject).append(": ");
    line.append(failure_reason(failure));
    return line;
}

// The message is written as it stands, CR LF and all: turning it into
// console text would need memory.  The reason line needs a little, which
// is usually there again once the run's own has been let go.
int finish_for_memory() {
    static constexpr std::string_view text = "\r\nNot enough memory.\r\n";
    static_assert(text.substr(2, 18) == message_of(message::no_memory).substr(1, 18));
    if (console.messages >= 0) (void)write_all(console.messages, text.data(), text.size());
    try {
        tell_text(failure_line({}, named_failure(failure_kind::no_memory)));
    } catch (...) {
        // No memory even for the reason: the message has said it.
    }
    return exit_failed;
}

// The summary's text with each count put in for a `summary_count`.
std::string summary_text(const std::int64_t (&counts)[2]) {
    const std::int64_t shown[] = {counts[0] + counts[1], counts[0], counts[1]};
    std::string text;
    std::size_t next_count = 0;
    for (const char c : message_of(message::summary)) {
        if (c != summary_count) {
            text += c;
            continue;
        }
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, shown[next_count++]).ptr;
        text.append(digits, end);
    }
    return text;
}

}  // namespace

outcome outcome::usage() {
    return outcome(ending::usage);
}

outcome outcome::refused_setting(std::string reason) {
    outcome refused(ending::refused_setting);
    refused.reasons_.push_back(std::move(reason));
    return refused;
}

outcome outcome::failed(message id) {
    outcome failure(ending::failed);
    failure.has_message_ = true;
    failure.message_ = id;
    return failure;
}

outcome outcome::failed_without_message() {
    return outcome(ending::failed);
}

outcome outcome::no_memory() noexcept {
    return outcome(ending::no_memory);
}

outcome outcome::answer(std::string text) {
    outcome answered(ending::answer);
    answered.text_ = std::move(text);
    return answered;
}

outcome outcome::answer_lines(std::string text) {
    outcome answered(ending::answer_lines);
    answered.text_ = std::move(text);
    return answered;
}

outcome outcome::summary(std::int64_t positive, std::int64_t negative) {
    outcome summed(ending::summary);
    summed.counts_[0] = positive;
    summed.counts_[1] = negative;
    return summed;
}

outcome& outcome::because_of_file(std::string_view name, system_failure failure) {
    reasons_.push_back(failure_line(name_for_console(name), failure));
    return *this;
}

outcome& outcome::because_of_file(std::string_view name, std::string_view why) {
    reasons_.push_back(name_for_console(name).append(": ").append(why));
    return *this;
}

outcome& outcome::because_of_stream(std::string_view stream, system_failure failure) {
    reasons_.push_back(failure_line(stream, failure));
    return *this;
}

outcome& outcome::because_of_outputs(const output_failures& failures, const output_files& out) {
    for (int i = 0; i < failures.count; ++i) {
        (void)because_of_file(out.name(failures.output[i]), failures.why[i]);
    }
    return *this;
}

outcome& outcome::because(std::string_view text) {
    reasons_.emplace_back(text);
    return *this;
}

int finish(const outcome& end) {
    for (const std::string& reason : end.reasons_) tell_text(reason);
    if (end.end_ == outcome::ending::no_memory) return finish_for_memory();
    bool written = false;
    switch (end.end_) {
        case outcome::ending::usage:
            (void)write_text(standard_output, message_of(message::usage));
            return exit_usage;
        case outcome::ending::refused_setting:
            return exit_usage;
        case outcome::ending::failed:
            if (end.has_message_) say(end.message_);
            return exit_failed;
        case outcome::ending::no_memory:
            return exit_failed;
        case outcome::ending::answer:
            written = write_text(standard_output, end.text_);
            break;
        case outcome::ending::answer_lines:
            written = write_all(standard_output, end.text_.data(), end.text_.size());
            break;
        case outcome::ending::summary:
            written =
                console.messages >= 0 && write_text(console.messages, summary_text(end.counts_));
            break;
    }
    // Standard output refused the text the run ended on: its reason goes to
    // standard error.
    if (!written) {
        tell_text(failure_line("standard output", last_system_failure()));
        return exit_failed;
    }
    return exit_done;
}

void say(message id) {
    if (console.messages >= 0) (void)write_text(console.messages, message_of(id));
}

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
