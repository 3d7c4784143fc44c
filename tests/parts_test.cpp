// The parts' reports read back and laid end to end: what --join gives for
// reports that cover the source and what it refuses.

#include "run/parts.h"

#include <gtest/gtest.h>

namespace {

// Writes a report, reads it back and writes it again, then compares the two texts, so no
// comparison of the structs is needed.
TEST(Parts, ReportReadsBackAsWritten) {
    part_report report;
    report.start = 17;
    // Too large for 32 bits, so the round trip also shows that positions keep their full width.
    report.end = 4000000000000;
    report.records[0] = 3;
    report.records[1] = 0;
    // Three records of 58 bytes each: 56 columns plus CR LF, the length of an output line when no
    // field overflows.
    report.bytes[0] = 174;
    report.bytes[1] = 0;
    // The last word of a report has two forms: "-" without an end mark, or the mark's position.
    for (const bool mark : {false, true}) {
        report.met_end_mark = mark;
        // The last byte of the range, since end is exclusive: a mark equal to end would not be
        // read back.
        report.end_mark_at = mark ? 3999999999999 : 0;
        const std::string line = report_line(report);
        ASSERT_TRUE(line.ends_with("\n")) << line;
        // parse_report takes the line without its line feed.
        const std::optional<part_report> back = parse_report(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(report_line(*back), line);
    }
}

// A plan line gives the part's number from 1, its offsets in the positive and negative outputs,
// then its byte counts there. Offsets are sums of the bytes before: in the three-part case, part 3
// starts at 58 + 0 and 58 + 116 = 174. The outputs line holds total bytes, then total records.
TEST(Parts, JoinLaysOutTheParts) {
    struct join_case {
        const char* what;
        std::string reports;
        std::string plan;
    };
    // The part holding the first 0x1A is kept and later ones are dropped, their counts left out of
    // the totals. With "pieces", positions restart at 0 in each report: mark 2 in the second
    // piece, after 10 bytes, is byte 12 of the source, as in the "size" case.
    const join_case cases[] = {
        {"no part of an empty source", "size 0\n", "outputs 0 0 0 0\n"},
        {"parts one after another",
         "size 30\n"
         "part 0 10 1 1 58 58 -\n"
         "part 10 25 0 2 0 116 -\n"
         "part 25 30 1 0 58 0 -\n",
         "part 1 0 0 58 58\n"
         "part 2 58 58 0 116\n"
         "part 3 58 174 58 0\n"
         "outputs 116 174 2 3\n"},
        {"the parts after the first 0x1A dropped, whatever they hold",
         "size 30\n"
         "part 0 10 1 0 58 0 -\n"
         "part 10 25 0 1 0 58 12\n"
         "part 25 28 4 4 232 232 26\n"
         "part 28 30 1 1 58 58 -\n",
         "part 1 0 0 58 0\n"
         "part 2 58 0 0 58\n"
         "drop 3\n"
         "drop 4\n"
         "outputs 58 58 1 1\n"},
        {"a 0x1A in the last part", "size 5\npart 0 5 0 0 0 0 4\n",
         "part 1 0 0 0 0\noutputs 0 0 0 0\n"},
        {"pieces, each counted from its own start, laid as the parts above",
         "pieces 30\n"
         "part 0 10 1 0 58 0 -\n"
         "part 0 15 0 1 0 58 2\n"
         "part 0 3 4 4 232 232 1\n"
         "part 0 2 1 1 58 58 -\n",
         "part 1 0 0 58 0\n"
         "part 2 58 0 0 58\n"
         "drop 3\n"
         "drop 4\n"
         "outputs 58 58 1 1\n"},
        {"no piece of an empty source", "pieces 0\n", "outputs 0 0 0 0\n"},
    };
    for (const join_case& c : cases) {
        std::string reason;
        const std::optional<std::string> plan = join_parts(c.reports, &reason);
        // Must stop the test here, as the next line dereferences the plan.
        ASSERT_TRUE(plan) << c.what << ": " << reason;
        EXPECT_EQ(*plan, c.plan) << c.what;
    }
}

// The ranges must cover the source without gap or overlap, even after a 0x1A whose later parts
// would be dropped.
TEST(Parts, JoinRefusesPartsThatDoNotCoverTheSource) {
    struct refused_case {
        const char* what;
        std::string reports;
        std::string reason;
    };
    // The two overflow cases differ. 9999999999999999999 fits an unsigned 64-bit count, but twice
    // that does not. 9223372036854775807 is the largest signed 64-bit value, so one more record
    // passes it.
    const refused_case cases[] = {
        {"no size line", "part 0 5 0 0 0 0 -\n", "no line \"size N\" or \"pieces N\" first"},
        {"nothing", "", "no line \"size N\" or \"pieces N\" first"},
        {"a size that is no count", "pieces x\n", "no line \"size N\" or \"pieces N\" first"},
        {"a piece placed in the source", "pieces 9\npart 0 4 0 0 0 0 -\npart 4 9 0 0 0 0 -\n",
         "part 2 starts at byte 4 of its own, not at 0"},
        {"pieces short of the size", "pieces 9\npart 0 4 0 0 0 0 -\npart 0 4 0 0 0 0 3\n",
         "the parts end at byte 8 of 9"},
        {"pieces past the size", "pieces 9\npart 0 5 0 0 0 0 -\npart 0 5 0 0 0 0 -\n",
         "the parts end at byte 10 of 9"},
        {"pieces past what a count holds",
         "pieces 9\npart 0 9999999999999999999 0 0 0 0 -\npart 0 9999999999999999999 0 0 0 0 -\n",
         "part 2: the counts overflow"},
        {"a part missing at the start", "size 9\npart 4 9 0 0 0 0 -\n",
         "part 1 starts at byte 4, not at 0"},
        {"a gap", "size 9\npart 0 4 0 0 0 0 -\npart 5 9 0 0 0 0 -\n",
         "part 2 starts at byte 5, not at 4"},
        {"an overlap", "size 9\npart 0 5 0 0 0 0 -\npart 4 9 0 0 0 0 -\n",
         "part 2 starts at byte 4, not at 5"},
        {"a part missing at the end", "size 9\npart 0 5 0 0 0 0 -\n",
         "the parts end at byte 5 of 9"},
        {"parts past the end", "size 9\npart 0 10 0 0 0 0 -\n", "the parts end at byte 10 of 9"},
        {"a parts missing after a 0x1A", "size 9\npart 0 5 0 0 0 0 3\n",
         "the parts end at byte 5 of 9"},
        {"a mark outside its part", "size 9\npart 0 9 0 0 0 0 9\n",
         "part 1: not a part's report: part 0 9 0 0 0 0 9"},
        {"a range backwards", "size 9\npart 9 0 0 0 0 0 -\n",
         "part 1: not a part's report: part 9 0 0 0 0 0 -"},
        {"a word too few", "size 9\npart 0 9 0 0 0 -\n",
         "part 1: not a part's report: part 0 9 0 0 0 -"},
        {"a count that is not one", "size 9\npart 0 9 0 -1 0 0 -\n",
         "part 1: not a part's report: part 0 9 0 -1 0 0 -"},
        {"a carriage return", "size 9\npart 0 9 0 0 0 0 -\r\n",
         "part 1: not a part's report: part 0 9 0 0 0 0 -\r"},
        {"no last line feed", "size 9\npart 0 9 0 0 0 0 -", "the last line has no line feed"},
        {"counts past what a run counts",
         "size 2\npart 0 1 9223372036854775807 0 0 0 -\npart 1 2 1 0 0 0 -\n",
         "the counts overflow"},
    };
    for (const refused_case& c : cases) {
        std::string reason;
        const std::optional<std::string> plan = join_parts(c.reports, &reason);
        // The plan is dereferenced only when the expectation fails, which is when it holds a
        // value.
        EXPECT_FALSE(plan) << c.what << ": " << *plan;
        // The full text is compared, so rewording a message in join_parts means changing these
        // cases too.
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

}  // namespace
