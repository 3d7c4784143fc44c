// The console: where the messages and reason lines go, and the one place a
// run ends.  Every path of the program ends by finish(outcome), which picks
// what the outcome says: the reason lines on standard error, each "tervalen:
// " and one line; then the message (messages.h) or the text asked for on
// standard output, with CR LF line ends but for lines meant for a program;
// and the exit status.  Standard output is checked there once: text that
// could not be written is a failure, told once, so that the caller of
// `tervalen --version >/dev/full` does not take silence for an answer.
//
// Exit status: 0 after the summary, the help page, the version or lines
// asked for; 2 after the usage text or a refused setting; 1 after any
// failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/messages.h"
#include "run/outputs.h"
#include "system/system.h"

class outcome;

// Tells the outcome and returns the exit status.
[[nodiscard]] int finish(const outcome& end);

// How a run ends, and what it tells.
class outcome {
  public:
    // The usage text, for arguments the program does not take.
    [[nodiscard]] static outcome usage();
    // A setting of the environment refused before any file is touched: the
    // reason lines alone, with the usage's status.
    [[nodiscard]] static outcome refused_setting(std::string reason);
    // The failure message `id` after the reason lines.
    [[nodiscard]] static outcome failed(message id);
    // A failure told by its reason lines alone.
    [[nodiscard]] static outcome failed_without_message();
    // Out of memory: the reason lines added, the message, then one reason
    // line more if there is memory for it.  Needs no memory of its own, to
    // make or to finish, when nothing is added.
    [[nodiscard]] static outcome no_memory() noexcept;
    // What an option asked for, as console text.
    [[nodiscard]] static outcome answer(std::string text);
    // Lines for a program to read, written as they are, each ended by a line
    // feed alone on every system.
    [[nodiscard]] static outcome answer_lines(std::string text);
    // The summary of a run with these counts.
    [[nodiscard]] static outcome summary(std::int64_t positive, std::int64_t negative);

    // Reason lines, told in the order they are added: a failure of the
    // system on the file `name`, which is shown as a shell reads it back
    // (quoted when it would not read back as it stands, the empty name as
    // ''), or with a reason in words of its own; a failure of a stream named as it stands
    // ("standard input"); each output's failure of one step; a reason in words of its own.
    outcome& because_of_file(std::string_view name, system_failure failure);
    outcome& because_of_file(std::string_view name, std::string_view why);
    outcome& because_of_stream(std::string_view stream, system_failure failure);
    outcome& because_of_outputs(const output_failures& failures, const output_files& out);
    outcome& because(std::string_view text);

  private:
    enum class ending { usage, refused_setting, failed, no_memory, answer, answer_lines, summary };

    explicit outcome(ending end) noexcept : end_(end) {}

    ending end_;
    bool has_message_ = false;
    message message_ = message::usage;
    std::vector<std::string> reasons_;
    std::string text_;
    std::int64_t counts_[2] = {0, 0};

    friend int finish(const outcome& end);
};

// A message on the way, such as "In Progress...".
void say(message id);

// Standard output or standard error redirected into an output file would
// put messages among the records and the records over the messages; an
// output that leads to the console's pipe, socket or terminal (a link to
// /dev/stdout) would mix records and messages in one stream.  Either is
// refused before either file is touched: false, with the console turned to
// a stream that is not an output file for the messages, and to nowhere for
// the reason lines when standard error is an output file; with both in
// output files, nothing is written at all.
[[nodiscard]] bool console_apart_from_outputs(const output_files& out);
