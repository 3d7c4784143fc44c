/*
 * Recognises a command by its argument count together with its first word, and builds the version
 * text. The result starts out as the usage kind, and a branch sets another kind only once its
 * numbers have passed, so a refused form returns as usage. The other fields mean something only
 * under the kind that fills them.
 */
#include "driver/options.h"

#include "lines/record_kernel.h"
#include "run/parts.h"
#include "version.h"

command parse_command(const std::vector<std::string>& args) {
    command asked;
    if (args.size() == 5 && args[0] == "--part") {
        // Equal bounds pass, as an empty range; a refusal may leave start or end already stored.
        if (!parse_count(args[1], &asked.start) || !parse_count(args[2], &asked.end) ||
            asked.end < asked.start) {
            return asked;
        }
        asked.kind = command_kind::part;
        asked.start_text = args[1];
        asked.end_text = args[2];
        asked.source_name = args[3];
        asked.prefix = args[4];
        return asked;
    }
    if (args.size() == 3 && args[0] == "--part") {
        asked.kind = command_kind::whole_part;
        asked.source_name = args[1];
        asked.prefix = args[2];
        return asked;
    }
    if (args.size() == 1 && args[0] == "--join") {
        asked.kind = command_kind::join;
        return asked;
    }
    if (args.size() == 3 && args[0] == "--summary") {
        std::uint64_t positive;
        std::uint64_t negative;
        // Testing positive first keeps the subtraction from wrapping: with positive at INT64_MAX,
        // negative may only be 0.
        if (!parse_count(args[1], &positive) || !parse_count(args[2], &negative) ||
            positive > INT64_MAX || negative > INT64_MAX - positive) {
            return asked;
        }
        asked.kind = command_kind::summary;
        asked.positive = static_cast<std::int64_t>(positive);
        asked.negative = static_cast<std::int64_t>(negative);
        return asked;
    }
    if (args.size() == 1 && args[0] == "--version") {
        asked.kind = command_kind::version;
        return asked;
    }
    if (args.size() == 1 && args[0] == "--help") {
        asked.kind = command_kind::help;
        return asked;
    }
    if (args.size() != 2) return asked;
    asked.kind = command_kind::split;
    asked.source_name = args[0];
    asked.prefix = args[1];
    return asked;
}

std::string version_text() {
    // Beginning with a std::string makes each + a concatenation.
    return std::string("tervalen ") + tervalen_version + "\n" + record_kernels_line() + "\n";
}
