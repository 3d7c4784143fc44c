// The outputs: the two files a run writes, PREFIX"Pos.txt" and
// PREFIX"Neg.txt", from their names to their close, in the order a run
// takes them:
// - names: the prefix as it is, with the two suffixes put after it;
// - refusals, before either file is touched: where the console streams
//   lead (place_of_stream); then a name the system layer refuses, an
//   output that is the source, one that leads to the program's own
//   standard input, and two names of one file (refusal);
// - take: both opened, a missing one created, and locked against other
//   runs; held while the caller waits for the source's first bytes or its
//   end;
// - empty: only then, once the source has given its first bytes;
// - close.
// Nothing here writes to the console: each step returns what failed, and
// the caller tells it.
#pragma once

#include <string>
#include <string_view>

#include "run/splitter.h"  // positive_output, negative_output
#include "system/system.h"

// The failures of one step, in the order they came, each output's at most
// once: one reason line each.
struct output_failures {
    int count = 0;
    int output[2] = {-1, -1};  // positive_output or negative_output
    system_failure why[2];

    void add(int failed_output, system_failure failure) {
        output[count] = failed_output;
        why[count] = failure;
        ++count;
    }
};

// Where a console stream leads, beside the outputs.
enum class stream_place {
    apart,        // no output leads there, or it is a device such as
                  // /dev/null, where nothing is lost
    output_file,  // an output is this ordinary file
    output_sink,  // an output leads to this pipe, socket or terminal
};

// Output names refused before either file is touched.
enum class output_refusal {
    none,
    name_refused,       // the system layer refuses the name (name_refused):
                        // a standard descriptor closed at the start, or a
                        // descriptor the program holds
    is_source,          // an output is the source, under some name
    is_standard_input,  // an output leads to the pipe, socket or terminal
                        // that is the program's standard input
    one_file,           // the two names are one file, or would create one
};

enum class taking {
    taken,       // both open and locked, not yet emptied
    unopenable,  // an output could not be opened or locked
    one_file,    // the two opened as one file
};

struct taken_outputs {
    taking status = taking::taken;
    output_failures failures;  // when unopenable
};

class output_files {
  public:
    explicit output_files(std::string_view prefix);

    [[nodiscard]] const std::string& name(int output) const { return name_[output]; }
    [[nodiscard]] int fd(int output) const { return fd_[output]; }

    // Where the console stream `stream` (standard output or error) leads.
    [[nodiscard]] stream_place place_of_stream(int stream) const;

    // Output names that would lose data, or never end, before either file is
    // opened: opening an output empties it, so one that is the source, under
    // any name, would lose the records before they are read; one that leads
    // to the pipe, socket or terminal of standard input would feed records
    // into the program's own input, which nothing reads, until the pipe is
    // full and the run waits for ever; and two names of one file would be
    // written at two offsets at once, each over the other's records (a
    // device such as /dev/null, which keeps nothing, may be both).  First of
    // all, a name the system layer refuses as it refuses the source
    // (name_refused), with the reason in *why.  The output refused is put in
    // *refused_output.
    [[nodiscard]] output_refusal refusal(const file_facts& source, int* refused_output,
                                         system_failure* why) const;

    // Takes both outputs for a run: opens them, creating one that does not
    // exist, and locks them against other runs.  Neither is emptied yet: the
    // caller, holding them, waits for the source's first bytes or its end,
    // and only then empties them.  So a source that fails at once leaves
    // both as they were, and a file another run is writing is never
    // emptied, nor is either unless both are this run's.
    [[nodiscard]] taken_outputs take();

    // Empties both taken outputs, the positive one first, up to the first
    // that fails: only if emptying the second fails is the first left empty.
    [[nodiscard]] output_failures empty();

    // Closes the negative output, then the positive one, so that the reason
    // lines of two failed closes come in one order on every run and system;
    // a failed close may have lost data.  The locks go with the descriptors.
    [[nodiscard]] output_failures close();

  private:
    [[nodiscard]] bool names(const file_identity& file) const;
    [[nodiscard]] bool opened_as_one_file() const;
    // Takes `step` on each open output in turn, up to the first that fails.
    [[nodiscard]] bool each_output(bool (*step)(int fd), output_failures* failures) const;

    std::string name_[2];
    int fd_[2] = {-1, -1};
};
