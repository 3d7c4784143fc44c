/*
 * Checks, opens, locks, empties and closes the pair of files a run writes. Names are compared by
 * the file they lead to: place_of_stream and refusal do so before anything is opened, and take
 * repeats the one-file test on the open descriptors. take fills fd_, which empty and close then
 * work on, so it must come first.
 */
#include "run/outputs.h"

namespace {

// True when `name` leads to `file`, through links or not.
bool names_file(const std::string& name, const file_identity& file) {
    // A name that cannot be identified counts as no match, so an output that does not exist yet
    // passes; the && also keeps an unfilled identity from being compared.
    file_identity named;
    return identify_file(name, &named) && same_file(named, file);
}

// Two identities of one file that two writers would overwrite each other
// in; a device keeps no bytes to overwrite.
bool one_file(const file_identity& a, const file_identity& b) {
    return same_file(a, b) && !a.device;
}

}  // namespace

output_files::output_files(std::string_view prefix)
    : name_{std::string(prefix) + "Pos.txt", std::string(prefix) + "Neg.txt"} {
    // name_ is filled by position, so the suffixes would change places if the constants did.
    static_assert(positive_output == 0 && negative_output == 1);
}

bool output_files::names(const file_identity& file) const {
    return names_file(name_[positive_output], file) || names_file(name_[negative_output], file);
}

stream_place output_files::place_of_stream(int stream) const {
    file_facts facts;
    // A stream that cannot be described, or is of a kind not listed, counts as apart even when an
    // output leads to it.
    if (!describe_file(stream, &facts) ||
        !(facts.is_regular || facts.is_pipe || facts.is_socket || facts.is_terminal) ||
        !names(facts.identity)) {
        return stream_place::apart;
    }
    return facts.is_regular ? stream_place::output_file : stream_place::output_sink;
}

output_refusal output_files::refusal(const file_facts& source, int* refused_output,
                                     system_failure* why) const {
    // *refused_output is set before each test, so on a refusal it names the output that failed;
    // after none it means nothing.
    for (const int output : {positive_output, negative_output}) {
        *refused_output = output;
        if (name_refused(name_[output], why)) return output_refusal::name_refused;
    }
    for (const int output : {positive_output, negative_output}) {
        *refused_output = output;
        if (names_file(name_[output], source.identity)) return output_refusal::is_source;
    }
    file_facts input;
    if (describe_file(standard_input, &input) &&
        (input.is_pipe || input.is_socket || input.is_terminal)) {
        for (const int output : {positive_output, negative_output}) {
            *refused_output = output;
            if (names_file(name_[output], input.identity)) return output_refusal::is_standard_input;
        }
    }
    *refused_output = positive_output;
    // When just one of the two exists they cannot be one file, so only both or neither are tested.
    // With neither there is no identity to compare, and the system layer judges the names.
    file_identity positive, negative;
    const bool positive_exists = identify_file(name_[positive_output], &positive);
    const bool negative_exists = identify_file(name_[negative_output], &negative);
    if ((positive_exists && negative_exists && one_file(positive, negative)) ||
        (!positive_exists && !negative_exists &&
         would_create_one_file(name_[positive_output], name_[negative_output]))) {
        return output_refusal::one_file;
    }
    return output_refusal::none;
}

// A link made between the names' refusal and the opens: the first open
// created the file the second opened again.  Nothing was in it.
bool output_files::opened_as_one_file() const {
    file_facts positive, negative;
    return describe_file(fd_[positive_output], &positive) &&
           describe_file(fd_[negative_output], &negative) &&
           one_file(positive.identity, negative.identity);
}

bool output_files::each_output(bool (*step)(int fd), output_failures* failures) const {
    for (const int output : {positive_output, negative_output}) {
        if (!step(fd_[output])) {
            // Read at once, before another system call can replace the reason.
            failures->add(output, last_system_failure());
            return false;
        }
    }
    return true;
}

taken_outputs output_files::take() {
    taken_outputs taken;
    // Both opens are made before either result is looked at, so each
    // failure is told.
    for (const int output : {positive_output, negative_output}) {
        fd_[output] = open_output_file(name_[output]);
        if (fd_[output] < 0) taken.failures.add(output, last_system_failure());
    }
    if (taken.failures.count != 0) {
        taken.status = taking::unopenable;
        return taken;
    }
    if (opened_as_one_file()) {
        taken.status = taking::one_file;
        return taken;
    }
    if (!each_output(lock_output_file, &taken.failures)) taken.status = taking::unopenable;
    return taken;
}

output_failures output_files::empty() {
    output_failures failures;
    (void)each_output(empty_file, &failures);
    return failures;
}

output_failures output_files::close() {
    output_failures failures;
    for (const int output : {negative_output, positive_output}) {
        // A failed close does not stop the other one, and the descriptor is forgotten either way,
        // since the system may give its number to another file.
        if (!close_file(fd_[output])) failures.add(output, last_system_failure());
        fd_[output] = -1;
    }
    return failures;
}
