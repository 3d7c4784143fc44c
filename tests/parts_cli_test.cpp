// A source split in byte ranges by `tervalen --part`, the reports laid out
// by `tervalen --join` and the summary by `tervalen --summary`, against one
// two-argument run of the same source: the parts' outputs placed at their
// offsets must be its outputs byte for byte, and the summary its summary.
// The same ranges given through a pipe to `tervalen --part /dev/stdin` must
// give the same outputs and, laid out as pieces, the same plan.

#include <random>
#include <sstream>

#include "tool_process.h"

namespace {

using namespace tool_process;
using PartsCli = TempDirTest;

// A source of the lines a cut at line feeds could get wrong: records with
// LF and CR LF ends, lone CRs, empty lines, lines longer than a piece,
// stray bytes, a 0x1A now and then (early, late, inside a long line, as
// the last byte), and at times no final line end.
std::string make_source(std::mt19937& random) {
    static const char* const records[] = {
        "000001     12.50      1.00      12.5       1.0       2.0",
        "000002     -3.00      2.00     -3.25       4.0       5.0",
        "000003  -0.004   7",
        "      1.5",
        "000004      -0.0       1e3      -1e-2     9.99999",
    };
    std::uniform_int_distribution<int> pick(0, 99);
    std::string source;
    const int lines = pick(random) * 2;
    for (int i = 0; i < lines; ++i) {
        const int kind = pick(random);
        if (kind < 60) {
            source += records[kind % std::size(records)];
        } else if (kind < 66) {
            source += std::string(2040 + pick(random) * 30, kind % 2 ? '7' : ' ');
        } else if (kind < 72) {
            source += "00000\r5     -1.25\r";
        } else if (kind < 76) {
            source += "\x80\xff junk -";
        }
        if (pick(random) < 2) source += '\x1a';
        source += pick(random) < 50 ? "\r\n" : "\n";
    }
    if (!source.empty() && pick(random) < 20) source.pop_back();
    if (pick(random) < 5) source += '\x1a';
    return source;
}

// Where a part may start: the source's start, or just after a line feed.
std::vector<std::size_t> random_cuts(const std::string& source, std::mt19937& random) {
    std::vector<std::size_t> cuts{0};
    std::uniform_int_distribution<int> pick(0, 99);
    const int chance = pick(random) / 4 + 1;
    for (std::size_t i = 1; i < source.size(); ++i) {
        if (source[i - 1] == '\n' && pick(random) < chance) cuts.push_back(i);
    }
    if (!source.empty()) cuts.push_back(source.size());
    return cuts;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The last line of text that starts with `head`.
std::string line_starting(const std::string& text, const std::string& head) {
    std::string found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(head)) found = line;
    }
    return found;
}

std::string part_prefix(std::size_t k) {
    std::string prefix = std::to_string(k);
    prefix.append("-");
    return prefix;
}

std::string piece_prefix(std::size_t k) {
    return "piece-" + part_prefix(k);
}

// Each round starts the tool twice for each part: some 800 starts, at about
// a tenth of a second each under an emulated processor, which therefore
// runs fewer rounds.
#ifdef TERVALEN_EMULATED_TOOL
constexpr int part_rounds = 8;
#else
constexpr int part_rounds = 40;
#endif

TEST_F(PartsCli, PartsLaidOutAreOneRun) {
    std::mt19937 random(20270104);
    for (int round = 0; round < part_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string source = make_source(random);
        write_file(dir / "in.txt", source);
        const run_result whole = run_tool(dir, {"in.txt", "whole"});
        ASSERT_EQ(whole.status, 0) << whole.out << whole.err;

        const std::vector<std::size_t> cuts = random_cuts(source, random);
        std::string reports = "size " + std::to_string(source.size()) + "\n";
        std::string piece_reports = "pieces " + std::to_string(source.size()) + "\n";
        for (std::size_t k = 1; k < cuts.size(); ++k) {
            const run_result part =
                run_tool(dir, {"--part", std::to_string(cuts[k - 1]), std::to_string(cuts[k]),
                               "in.txt", part_prefix(k)});
            ASSERT_EQ(part.status, 0) << part.out << part.err;
            EXPECT_EQ(part.err, "");
            const std::string report = line_starting(part.out, "part ");
            ASSERT_FALSE(report.empty()) << part.out;
            reports += report + "\n";

            run_setup piped;
            piped.stdin_bytes = source.substr(cuts[k - 1], cuts[k] - cuts[k - 1]);
            const run_result piece =
                run_tool(dir, {"--part", "/dev/stdin", piece_prefix(k)}, piped);
            ASSERT_EQ(piece.status, 0) << piece.out << piece.err;
            EXPECT_EQ(piece.err, "");
            const std::string piece_report = line_starting(piece.out, "part ");
            ASSERT_FALSE(piece_report.empty()) << piece.out;
            piece_reports += piece_report + "\n";
            for (const char* name : {"Pos.txt", "Neg.txt"}) {
                EXPECT_EQ(read_file(dir / (piece_prefix(k) + name)),
                          read_file(dir / (part_prefix(k) + name)))
                    << "part " << k << " " << name;
            }
        }
        run_setup fed;
        fed.stdin_bytes = reports;
        const run_result join = run_tool(dir, {"--join"}, fed);
        ASSERT_EQ(join.status, 0) << reports << join.err;
        run_setup fed_pieces;
        fed_pieces.stdin_bytes = piece_reports;
        const run_result join_pieces = run_tool(dir, {"--join"}, fed_pieces);
        ASSERT_EQ(join_pieces.status, 0) << piece_reports << join_pieces.err;
        EXPECT_EQ(join_pieces.out, join.out) << piece_reports;

        std::string laid_out[2];
        std::string records[2];
        std::istringstream plan(join.out);
        for (std::string line; std::getline(plan, line);) {
            const std::vector<std::string> w = words(line);
            if (w[0] == "part") {
                const std::string k = w[1];
                const char* const names[] = {"Pos.txt", "Neg.txt"};
                for (int i = 0; i < 2; ++i) {
                    const std::string bytes =
                        read_file(dir / (part_prefix(std::stoul(k)) + names[i]));
                    ASSERT_EQ(std::to_string(bytes.size()), w[4 + i]);
                    // Each part's lines go right after the part before it.
                    ASSERT_EQ(w[2 + i], std::to_string(laid_out[i].size())) << line;
                    laid_out[i] += bytes;
                }
            } else if (w[0] == "outputs") {
                EXPECT_EQ(std::to_string(laid_out[0].size()), w[1]);
                EXPECT_EQ(std::to_string(laid_out[1].size()), w[2]);
                records[0] = w[3];
                records[1] = w[4];
            } else {
                EXPECT_EQ(w[0], "drop") << line;
            }
        }
        EXPECT_EQ(laid_out[0], read_file(dir / "wholePos.txt"));
        EXPECT_EQ(laid_out[1], read_file(dir / "wholeNeg.txt"));
        const run_result summary = run_tool(dir, {"--summary", records[0], records[1]});
        EXPECT_EQ(summary.status, 0);
        EXPECT_EQ(progress + summary.out, whole.out);
    }
}

// A part on a pipe counts every byte it was given, also those after its
// first 0x1A, which it reads to the pipe's end: far more than one read takes.
TEST_F(PartsCli, PipedPartCountsWhatFollowsItsFirstEndMark) {
    const std::string record = "000002     -3.00      2.00     -3.25       4.0       5.0\n";
    const std::string tail(3 << 20, '7');
    struct piped_case {
        const char* what;
        std::string bytes;
        std::size_t mark;
    };
    const piped_case cases[] = {
        {"a 0x1A first", "\x1a" + tail + "\n", 0},
        {"a record, then a 0x1A and a long line", record + "\x1a" + tail, record.size()},
        {"lines after the 0x1A", record + "\x1a\n" + tail + "\n" + record, record.size()},
    };
    for (const piped_case& c : cases) {
        write_file(dir / "in.txt", c.bytes);
        const run_result whole = run_tool(dir, {"in.txt", "whole"});
        ASSERT_EQ(whole.status, 0) << c.what << whole.out << whole.err;
        run_setup piped;
        piped.stdin_bytes = c.bytes;
        const run_result piece = run_tool(dir, {"--part", "/dev/stdin", "piece"}, piped);
        ASSERT_EQ(piece.status, 0) << c.what << piece.out << piece.err;
        const std::vector<std::string> w = words(line_starting(piece.out, "part "));
        ASSERT_EQ(w.size(), 8u) << c.what << piece.out;
        EXPECT_EQ(w[1], "0") << c.what;
        EXPECT_EQ(w[2], std::to_string(c.bytes.size())) << c.what;
        EXPECT_EQ(w[7], std::to_string(c.mark)) << c.what;
        EXPECT_EQ(read_file(dir / "piecePos.txt"), read_file(dir / "wholePos.txt")) << c.what;
        EXPECT_EQ(read_file(dir / "pieceNeg.txt"), read_file(dir / "wholeNeg.txt")) << c.what;
    }
}

TEST_F(PartsCli, PartOfWhatIsNotARegularFileIsRefused) {
    write_file(dir / "in.txt", "000001     12.50\n");
    struct refused_case {
        std::vector<std::string> args;
        std::string message;
        std::string reason;
    };
    const refused_case cases[] = {
        {{"--part", "0", "1", "/dev/null", "o"},
         "Unable to open input file.",
         "tervalen: /dev/null: Not a regular file\r\n"},
        {{"--part", "0", "18", "in.txt", "o"},
         "Unable to read input file.",
         "tervalen: in.txt: bytes 0 to 18 asked of its 17\r\n"},
    };
    for (const refused_case& c : cases) {
        const run_result r = run_tool(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.reason);
        EXPECT_FALSE(fs::exists(dir / "oPos.txt"));
    }
    // Ranges that are not two counts, the start first: the usage text.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--part", "5", "1", "in.txt", "o"},
          std::vector<std::string>{"--part", "-1", "1", "in.txt", "o"},
          std::vector<std::string>{"--summary", "1", "x"}}) {
        EXPECT_EQ(run_tool(dir, args).status, 2) << args[1] << " " << args[2];
    }
}

}  // namespace
