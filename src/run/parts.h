// One split shared out in parts: each part a byte range of one source,
// split on its own (`tervalen --part`), then the parts' outputs laid end to
// end.  The lines a range gives are those the whole source gives for it
// when the range starts at the source's start or after a line feed and
// ends after a line feed or at the source's end: every line feed ends a
// record.  The source ends for good at its first 0x1A: the part that meets
// it stops there, as a whole run does, and the parts after it give nothing.
//
// A part's report, one line:
//     part START END POSITIVE NEGATIVE POSITIVE_BYTES NEGATIVE_BYTES MARK
// with the range, the records and the bytes written to each output, and
// MARK the offset in the source of the 0x1A that ended the part, or "-".
// A part given whole (`tervalen --part SOURCE PREFIX`, a pipe such as the
// bytes GNU parallel cut for it) does not know where it lies in the source:
// its range and MARK are counted from its own first byte, START is 0 and
// END every byte it was given.
//
// join_parts takes the line "size N", the source's size, then every part's
// report in the order of the source; or the line "pieces N" then the
// reports of parts given whole, each counted from its own first byte,
// which follow one another in the source in the order of their reports.
// It gives where each part's outputs go:
//     part K POSITIVE_OFFSET NEGATIVE_OFFSET POSITIVE_BYTES NEGATIVE_BYTES
// for each part K (from 1) up to the one that met the first 0x1A,
//     drop K
// for each part after it, whose outputs are not used, and last
//     outputs POSITIVE_BYTES NEGATIVE_BYTES POSITIVE NEGATIVE
// with the sizes and records of the whole.  Every line ends in a line
// feed; numbers are plain decimals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct part_report {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t records[2] = {0, 0};  // by output: positive, negative
    std::uint64_t bytes[2] = {0, 0};
    bool met_end_mark = false;
    std::uint64_t end_mark_at = 0;  // when met
};

// A plain decimal of at most 19 digits, nothing else.
[[nodiscard]] bool parse_count(std::string_view text, std::uint64_t* value);

// The report's line, ended by a line feed.
[[nodiscard]] std::string report_line(const part_report& report);

// The reports read back from their line (without its line feed).
[[nodiscard]] std::optional<part_report> parse_report(std::string_view line);

// The plan for the size line and the reports in `reports`, or nothing with
// the reason: a line that is not a report, parts that do not follow one
// another from 0 to the size (after "pieces", a report that does not start
// at 0), a mark outside its part.
[[nodiscard]] std::optional<std::string> join_parts(std::string_view reports, std::string* reason);
