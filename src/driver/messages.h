// The console messages: every text the program prints for the user, in one
// table, and the page `--help` prints beside it.  Each line feed goes out as
// CR LF.  The README, the manual page and the Windows README each list these
// messages; a test holds their lists to this table, and the manual page's
// copy of the help page to the page.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

enum class message {
    usage,
    in_progress,
    console_is_output,
    input_unopenable,
    would_overwrite_input,
    outputs_one_file,
    no_memory,
    output_unopenable,
    input_unreadable,
    output_unwritable,
    summary,
};

struct message_text {
    message id;
    std::string_view text;
};

// In the summary, each `summary_count` stands for a count, written as a
// plain signed decimal.
inline constexpr char summary_count = '#';

inline constexpr message_text message_table[] = {
    {message::usage, "\nUse: tervalen <source> <targetprefix>\n\n"},
    {message::in_progress, "In Progress...\n"},
    {message::console_is_output, "\nStandard output or standard error is an output file.\n"},
    {message::input_unopenable, "\nUnable to open input file.\n"},
    {message::would_overwrite_input, "\nOutput file would overwrite input file.\n"},
    {message::outputs_one_file, "\nOutput files would be one file.\n"},
    {message::no_memory, "\nNot enough memory.\n"},
    {message::output_unopenable, "\nUnable to open output file(s).\n"},
    {message::input_unreadable, "\nUnable to read input file.\n"},
    {message::output_unwritable, "\nUnable to write output file(s).\n"},
    {message::summary, "\nSum: #   Pos: #   Neg: #\n\nEnd.\n"},
};

// The table is in the order of the enum, one entry each, so a message is
// found by its index.
consteval bool table_in_enum_order() {
    for (std::size_t i = 0; i < std::size(message_table); ++i) {
        if (message_table[i].id != static_cast<message>(i)) return false;
    }
    return std::size(message_table) == static_cast<std::size_t>(message::summary) + 1;
}
static_assert(table_in_enum_order());

[[nodiscard]] constexpr std::string_view message_of(message id) {
    return message_table[static_cast<std::size_t>(id)].text;
}

// What `tervalen --help` prints: the usage text as a wrong argument count
// shows it, then what the tool does, what it writes, the option, the
// environment variable and the exit statuses, each in a line or two, and
// where the rest is told.  Lines of at most 66 columns, so that the manual
// page shows them indented within 80.
inline constexpr std::string_view help_page =
    "\n"
    "Use: tervalen <source> <targetprefix>\n"
    "\n"
    "Splits the fixed-column numeric records of <source> into two\n"
    "files by the sign of field 3 (columns 26-35, counted from 0,\n"
    "which cut -c27-36 selects), in source order:\n"
    "  <targetprefix>Pos.txt  records whose field 3 is zero or above\n"
    "  <targetprefix>Neg.txt  records whose field 3 is below zero\n"
    "Existing files are replaced; /dev/stdin reads a pipe.\n"
    "\n"
    "  tervalen --version    prints the version\n"
    "  tervalen --help       prints this page\n"
    "  tervalen --part START END <source> <targetprefix>\n"
    "                        splits bytes START to END of a file\n"
    "                        alone, with a report for --join\n"
    "  tervalen --part <source> <targetprefix>\n"
    "                        splits all of a file or a pipe as one\n"
    "                        part, with a report for --join\n"
    "  tervalen --join       where the parts reported on standard\n"
    "                        input go in the outputs\n"
    "  tervalen --summary P N  prints the summary of P and N records\n"
    "  TERVALEN_KERNEL=NAME  runs the named record kernel, for tests;\n"
    "                        empty or unset: the default one\n"
    "\n"
    "Exit status: 0 after the summary, this page or the version;\n"
    "1 after a failure message; 2 after the usage text or a refused\n"
    "TERVALEN_KERNEL.  An interrupted run ends by its signal.\n"
    "\n"
    "See tervalen(1).\n";
static_assert(help_page.starts_with(message_of(message::usage)));
