// The command line: what the arguments ask for, and the texts of the
// options that answer at once.
//
//     tervalen SOURCE PREFIX
//     tervalen --part START END SOURCE PREFIX
//     tervalen --part SOURCE PREFIX
//     tervalen --join < REPORTS
//     tervalen --summary POSITIVE NEGATIVE
//     tervalen --version | --help
//
// The only options, each the one argument, or the first of its own count of
// them: anything else that starts with "--" gets the usage text.  A file of
// such a name is given as ./--help.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class command_kind {
    split,       // SOURCE PREFIX
    part,        // --part START END SOURCE PREFIX
    whole_part,  // --part SOURCE PREFIX
    join,        // --join
    summary,     // --summary POSITIVE NEGATIVE
    version,     // --version
    help,        // --help
    usage,       // anything else
};

struct command {
    command_kind kind = command_kind::usage;
    std::string source_name;  // split, part, whole_part
    std::string prefix;       // split, part, whole_part
    // part: the byte range [start, end), and the two as they were given.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string start_text;
    std::string end_text;
    // summary: the counts; their sum fits in a signed 64-bit count.
    std::int64_t positive = 0;
    std::int64_t negative = 0;
};

[[nodiscard]] command parse_command(const std::vector<std::string>& args);

// What --version prints: the version, then the record kernel a run would
// take and those this processor runs.
[[nodiscard]] std::string version_text();
