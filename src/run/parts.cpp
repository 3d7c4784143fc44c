/*
 * Joins the reports of parts of one source into a plan that says where each part's bytes go in the
 * two outputs. report_line and parse_report write and read the same eight-word line. join_parts
 * reads a size line, then one report per line, checks that the parts follow one another without
 * gap or overlap, and adds up their counts as it goes. Malformed input yields nullopt, from
 * join_parts with a reason.
 */
#include "run/parts.h"

#include <charconv>
#include <vector>

bool parse_count(std::string_view text, std::uint64_t* value) {
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so no accepted text can
    // overflow.
    if (text.empty() || text.size() > 19) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

namespace {

// The line's words, split at single spaces.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t from = 0;
    for (;;) {
        const std::size_t space = line.find(' ', from);
        // At the last word space is npos, and substr cuts the huge length down to the end of the
        // line. Two spaces in a row give an empty word, which parse_count refuses.
        words.push_back(line.substr(from, space - from));
        if (space == std::string_view::npos) return words;
        from = space + 1;
    }
}

void append_number(std::string& text, std::uint64_t value) {
    text.append(" ").append(std::to_string(value));
}

// True when a + b would not fit.
bool sum_overflows(std::uint64_t a, std::uint64_t b) {
    // Subtracting from the maximum cannot wrap, as a + b could; a sum of exactly UINT64_MAX still
    // fits.
    return b > UINT64_MAX - a;
}

}  // namespace

std::string report_line(const part_report& report) {
    std::string line = "part";
    // The order must match fields in parse_report. Bytes 0 to 100 with 3 and 2 records of 60 and
    // 40 bytes and no end mark give "part 0 100 3 2 60 40 -".
    for (const std::uint64_t value : {report.start, report.end, report.records[0],
                                      report.records[1], report.bytes[0], report.bytes[1]}) {
        append_number(line, value);
    }
    if (report.met_end_mark) {
        append_number(line, report.end_mark_at);
    } else {
        line.append(" -");
    }
    return line.append("\n");
}

std::optional<part_report> parse_report(std::string_view line) {
    const std::vector<std::string_view> words = words_of(line);
    if (words.size() != 8 || words[0] != "part") return std::nullopt;
    part_report report;
    std::uint64_t* const fields[] = {&report.start,      &report.end,      &report.records[0],
                                     &report.records[1], &report.bytes[0], &report.bytes[1]};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (!parse_count(words[i + 1], fields[i])) return std::nullopt;
    }
    if (words[7] != "-") {
        if (!parse_count(words[7], &report.end_mark_at)) return std::nullopt;
        report.met_end_mark = true;
    }
    if (report.end < report.start) return std::nullopt;
    // The mark is a byte inside the part: for 10 to 20, 19 passes and 20 does not. An empty part
    // is accepted, but only without a mark.
    if (report.met_end_mark &&
        (report.end_mark_at < report.start || report.end_mark_at >= report.end)) {
        return std::nullopt;
    }
    return report;
}

std::optional<std::string> join_parts(std::string_view reports, std::string* reason) {
    const auto refuse = [&](std::string why) -> std::optional<std::string> {
        *reason = std::move(why);
        return std::nullopt;
    };
    std::vector<std::string_view> lines;
    while (!reports.empty()) {
        const std::size_t end = reports.find('\n');
        // Without this a text cut off inside its last number could pass as a smaller count.
        if (end == std::string_view::npos) return refuse("the last line has no line feed");
        lines.push_back(reports.substr(0, end));
        reports.remove_prefix(end + 1);
    }
    std::uint64_t size;
    // Whether the reports are of pieces, each counted from its own start.
    const bool pieces = !lines.empty() && lines[0].starts_with("pieces ");
    const std::string_view size_text =
        lines.empty() ? std::string_view() : lines[0].substr(lines[0].find(' ') + 1);
    if (lines.empty() || !(pieces || lines[0].starts_with("size ")) ||
        !parse_count(size_text, &size)) {
        return refuse("no line \"size N\" or \"pieces N\" first");
    }
    std::string plan;
    std::uint64_t covered = 0;
    std::uint64_t bytes[2] = {0, 0};
    std::uint64_t records[2] = {0, 0};
    bool ended = false;  // a part met the first 0x1A
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string where = "part " + std::to_string(k);
        std::optional<part_report> report = parse_report(lines[k]);
        if (!report) return refuse(where + ": not a part's report: " + std::string(lines[k]));
        if (pieces && report->start != 0) {
            return refuse(where + " starts at byte " + std::to_string(report->start) +
                          " of its own, not at 0");
        }
        if (pieces) {
            // The piece placed where the ones before it end.
            if (sum_overflows(covered, report->end)) return refuse(where + ": the counts overflow");
            // The end is still a length here: after a piece of 100 bytes, one reported as 0 to 50
            // becomes 100 to 150. The mark's offset is not moved, as only whether it was met
            // matters below.
            report->start = covered;
            report->end += covered;
        }
        if (report->start != covered) {
            return refuse(where + " starts at byte " + std::to_string(report->start) + ", not at " +
                          std::to_string(covered));
        }
        covered = report->end;
        // Parts behind the end mark add no bytes or records, yet still had to pass the checks
        // above and count towards covered.
        if (ended) {
            plan.append("drop ").append(std::to_string(k)).append("\n");
            continue;
        }
        // First the offsets in both outputs, then the lengths: after a part of 60 and 40 bytes,
        // one of 30 and 10 gives "part 2 60 40 30 10".
        plan.append("part ").append(std::to_string(k));
        append_number(plan, bytes[0]);
        append_number(plan, bytes[1]);
        append_number(plan, report->bytes[0]);
        append_number(plan, report->bytes[1]);
        plan.append("\n");
        for (int i = 0; i < 2; ++i) {
            if (sum_overflows(bytes[i], report->bytes[i]) ||
                sum_overflows(records[i], report->records[i])) {
                return refuse(where + ": the counts overflow");
            }
            bytes[i] += report->bytes[i];
            records[i] += report->records[i];
        }
        // Set last, so the part that met the mark is itself kept.
        ended = report->met_end_mark;
    }
    if (covered != size) {
        return refuse("the parts end at byte " + std::to_string(covered) + " of " +
                      std::to_string(size));
    }
    // The total of both record counts must fit a signed 64-bit number; the first test keeps the
    // subtraction in the second from wrapping.
    if (records[0] > INT64_MAX || records[1] > INT64_MAX - records[0])
        return refuse("the counts overflow");
    plan.append("outputs");
    for (const std::uint64_t value : {bytes[0], bytes[1], records[0], records[1]}) {
        append_number(plan, value);
    }
    return plan.append("\n");
}
