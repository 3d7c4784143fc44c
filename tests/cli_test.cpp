// The tool run as a real process against real files in a fresh directory:
// what it prints, its exit status and the files it leaves behind.

#include "tool_process.h"

namespace {

using namespace tool_process;
using Cli = TempDirTest;

const std::string usage = "\r\nUse: tervalen <source> <targetprefix>\r\n\r\n";
const std::string progress = "In Progress...\r\n";
const std::string input_failed = progress + "\r\nUnable to open input file.\r\n";
const std::string output_failed = progress + "\r\nUnable to open output file(s).\r\n";
const std::string read_failed = progress + "\r\nUnable to read input file.\r\n";
const std::string write_failed = progress + "\r\nUnable to write output file(s).\r\n";
const std::string would_overwrite = progress + "\r\nOutput file would overwrite input file.\r\n";

std::string summary(int sum, int pos, int neg) {
    return progress + "\r\nSum: " + std::to_string(sum) + "   Pos: " + std::to_string(pos) +
           "   Neg: " + std::to_string(neg) + "\r\n\r\nEnd.\r\n";
}

const std::string three_records =
    "000001     12.50      1.00      12.5       1.0       2.0\r\n"
    "000002     -3.00      2.00     -3.25       4.0       5.0\r\n"
    "000003      7.00      3.00     0.000       0.0       0.0\r\n";
const std::string three_positive =
    "           12.50      1.00    12.500     1.000     2.000\r\n"
    "            7.00      3.00     0.000     0.000     0.000\r\n";
const std::string three_negative = "           -3.00      2.00    -3.250     4.000     5.000\r\n";
const std::string zero_line = "            0.00      0.00     0.000     0.000     0.000\r\n";

TEST_F(Cli, WrongArgumentCountPrintsUsageOnly) {
    write_file(dir / "in.txt", three_records);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"in.txt"}, {"in.txt", "out", "extra"}}) {
        const run_result r = run_tool(dir, args);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(files().size(), 1u);
    }
}

TEST_F(Cli, TypicalRun) {
    write_file(dir / "in.txt", three_records);
    const run_result r = run_tool(dir, {"in.txt", "out"});
    EXPECT_EQ(r.out, summary(3, 2, 1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"in.txt", three_records},
                                                           {"outPos.txt", three_positive},
                                                           {"outNeg.txt", three_negative}}));
}

TEST_F(Cli, BareLineFeedsAndEndMarkAndEmptyLine) {
    // Bare line feeds read like CR LF; the empty line is a record of zeros;
    // nothing after 0x1A is read, but the partial line before it counts.
    std::string source;
    for (char c : three_records) {
        if (c != '\r') source += c;
    }
    source +=
        "\n      1.5\x1a"
        "000009      99        99        -99       99        99\n";
    write_file(dir / "in.txt", source);
    const run_result r = run_tool(dir, {"in.txt", "out"});
    EXPECT_EQ(r.out, summary(5, 4, 1));
    EXPECT_EQ(read_file(dir / "outPos.txt"),
              three_positive + zero_line +
                  "            1.50      0.00     0.000     0.000     0.000\r\n");
    EXPECT_EQ(read_file(dir / "outNeg.txt"), three_negative);
}

TEST_F(Cli, EmptySourceCreatesEmptyOutputs) {
    write_file(dir / "in.txt", "");
    const run_result r = run_tool(dir, {"in.txt", "out"});
    EXPECT_EQ(r.out, summary(0, 0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{
                           {"in.txt", ""}, {"outPos.txt", ""}, {"outNeg.txt", ""}}));
}

TEST_F(Cli, PrefixForms) {
    write_file(dir / "in.txt", three_records);
    fs::create_directory(dir / "sub");
    struct prefix_case {
        std::string prefix, positive, negative;
    };
    for (const prefix_case& c :
         {prefix_case{"", "Pos.txt", "Neg.txt"}, prefix_case{"sub/", "sub/Pos.txt", "sub/Neg.txt"},
          prefix_case{"sub/x.", "sub/x.Pos.txt", "sub/x.Neg.txt"}}) {
        SCOPED_TRACE("prefix \"" + c.prefix + "\"");
        const run_result r = run_tool(dir, {"in.txt", c.prefix});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / c.positive), three_positive);
        EXPECT_EQ(read_file(dir / c.negative), three_negative);
    }
}

TEST_F(Cli, SourceThatCannotBeOpenedTouchesNoOutput) {
    fs::create_directory(dir / "adir");
    for (const char* source : {"missing.txt", "adir"}) {
        SCOPED_TRACE(source);
        const run_result r = run_tool(dir, {source, "out"});
        EXPECT_EQ(r.out, input_failed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(files(), (std::map<std::string, std::string>{{"adir", "<dir>"}}));
    }
}

TEST_F(Cli, OutputThatCannotBeOpened) {
    write_file(dir / "in.txt", three_records);
    // The negative file's name is taken by a directory: the positive file is
    // still created, and emptied although it held data.
    write_file(dir / "outPos.txt", "old contents\n");
    fs::create_directory(dir / "outNeg.txt");
    run_result r = run_tool(dir, {"in.txt", "out"});
    EXPECT_EQ(r.out, output_failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "outPos.txt"), "");

    // A prefix in a directory that does not exist, and one far longer than
    // any name the system takes.
    for (const std::string& prefix : {std::string("nodir/out"), std::string(5000, 'p')}) {
        r = run_tool(dir, {"in.txt", prefix});
        EXPECT_EQ(r.out, output_failed);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(dir / "in.txt"), three_records);
}

TEST_F(Cli, ExistingOutputsAreReplaced) {
    write_file(dir / "in.txt", three_records);
    write_file(dir / "outPos.txt", std::string(10000, 'z'));
    write_file(dir / "outNeg.txt", std::string(10000, 'z'));
    EXPECT_EQ(run_tool(dir, {"in.txt", "out"}).status, 0);
    EXPECT_EQ(read_file(dir / "outPos.txt"), three_positive);
    EXPECT_EQ(read_file(dir / "outNeg.txt"), three_negative);
}

TEST_F(Cli, OutputNamingTheSourceIsRefused) {
    write_file(dir / "dataPos.txt", three_records);
    fs::create_symlink("dataPos.txt", dir / "viaNeg.txt");
    fs::create_hard_link(dir / "dataPos.txt", dir / "hardPos.txt");
    struct overwrite_case {
        std::string source, prefix;
    };
    for (const overwrite_case& c :
         {overwrite_case{"dataPos.txt", "data"}, overwrite_case{"dataPos.txt", "via"},
          overwrite_case{"dataPos.txt", "hard"}, overwrite_case{"hardPos.txt", "./data"}}) {
        SCOPED_TRACE(c.source + " " + c.prefix);
        const run_result r = run_tool(dir, {c.source, c.prefix});
        EXPECT_EQ(r.out, would_overwrite);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "dataPos.txt"), three_records);
        EXPECT_FALSE(fs::exists(dir / "dataNeg.txt"));
    }
}

TEST_F(Cli, ReadErrorIsReportedNotSummarised) {
    // Reading this process image at offset 0 fails with an I/O error.
    const run_result r = run_tool(dir, {"/proc/self/mem", "out"});
    EXPECT_EQ(r.out, read_failed);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, WriteErrorIsReportedNotSummarised) {
    std::string source;
    for (int i = 0; i < 2000; ++i) source += three_records;
    write_file(dir / "in.txt", source);
    run_setup setup;
    setup.file_size_limit = 50000;
    const run_result r = run_tool(dir, {"in.txt", "out"}, setup);
    EXPECT_EQ(r.out, write_failed);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, PipeAsSource) {
    std::string source, positive, negative;
    for (int i = 0; i < 20000; ++i) {
        source += three_records;
        positive += three_positive;
        negative += three_negative;
    }
    run_setup setup;
    setup.stdin_bytes = source;
    const run_result r = run_tool(dir, {"/dev/stdin", "out"}, setup);
    EXPECT_EQ(r.out, summary(60000, 40000, 20000));
    EXPECT_EQ(r.status, 0);
    // Compared as a whole without printing megabytes on a failure.
    EXPECT_TRUE(read_file(dir / "outPos.txt") == positive);
    EXPECT_TRUE(read_file(dir / "outNeg.txt") == negative);
}

TEST_F(Cli, FailedConsoleOutputIsNotSuccess) {
    write_file(dir / "in.txt", three_records);
    run_setup setup;
    setup.stdout_path = "/dev/full";
    EXPECT_EQ(run_tool(dir, {"in.txt", "out"}, setup).status, 1);
    EXPECT_EQ(read_file(dir / "outPos.txt"), three_positive);
}

}  // namespace
