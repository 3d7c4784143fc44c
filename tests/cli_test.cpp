// The tool run as a real process against real files in a fresh directory:
// what it prints, its exit status and the files it leaves behind.

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "bash_reads.h"
#include "driver/messages.h"
#include "lines/record_kernel.h"
#include "pseudo_terminal.h"
#include "tool_process.h"

namespace {

using namespace tool_process;
using Cli = TempDirTest;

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

// The help page as the console gets it, every line feed as CR LF.
std::string help_page_shown() {
    std::string shown;
    for (const char c : help_page) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return shown;
}

// The second line of --version as the tool started here shows it: the
// kernel TERVALEN_KERNEL names, or the default one (record_kernel_cli_test
// holds the line to the kernel that ran).
std::string kernels_line() {
    const char* variable = std::getenv("TERVALEN_KERNEL");
    EXPECT_EQ(choose_record_kernel(variable != nullptr ? variable : ""), "");
    return record_kernels_line() + "\r\n";
}

// The only options are --version and --help, each as the one argument;
// anything else of one argument is the usage text with status 2.  With two
// arguments, "--help" is a source like any other.
TEST_F(Cli, VersionAndHelp) {
    write_file(dir / "--help", three_records);
    struct option_case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    for (const option_case& c :
         {option_case{{"--version"}, "tervalen " TERVALEN_VERSION "\r\n" + kernels_line(), 0},
          option_case{{"--help"}, help_page_shown(), 0}, option_case{{"--versions"}, usage, 2},
          option_case{{"--"}, usage, 2}, option_case{{"--version", "--help", "x"}, usage, 2},
          option_case{{"--help", "out"}, summary(2, 1), 0},
          option_case{{"./--help", "out"}, summary(2, 1), 0}}) {
        SCOPED_TRACE(c.args[0]);
        const run_result r = run_tool(dir, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(read_file(dir / "outPos.txt"), three_positive);
}

TEST_F(Cli, TypicalRun) {
    write_file(dir / "in.txt", three_records);
    const run_result r = run_tool(dir, {"in.txt", "out"});
    EXPECT_EQ(r.out, summary(2, 1));
    EXPECT_EQ(r.err, "");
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
    EXPECT_EQ(r.out, summary(4, 1));
    EXPECT_EQ(read_file(dir / "outPos.txt"),
              three_positive + zero_line +
                  "            1.50      0.00     0.000     0.000     0.000\r\n");
    EXPECT_EQ(read_file(dir / "outNeg.txt"), three_negative);
}

TEST_F(Cli, EmptySourceCreatesEmptyOutputs) {
    write_file(dir / "in.txt", "");
    const run_result r = run_tool(dir, {"in.txt", "out"});
    EXPECT_EQ(r.out, summary(0, 0));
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

// Every failure keeps its message on standard output and says on standard
// error which file failed and why, in the system's words.
TEST_F(Cli, SourceThatCannotBeOpenedTouchesNoOutput) {
    fs::create_directory(dir / "adir");
    struct source_case {
        const char* source;
        const char* said;
    };
    for (const source_case& c : {source_case{"missing.txt", "No such file or directory"},
                                 source_case{"adir", "Is a directory"}}) {
        SCOPED_TRACE(c.source);
        const run_result r = run_tool(dir, {c.source, "out"});
        EXPECT_EQ(r.out, input_failed);
        EXPECT_EQ(r.err, std::string("tervalen: ") + c.source + ": " + c.said + "\r\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(files(), (std::map<std::string, std::string>{{"adir", "<dir>"}}));
    }
}

TEST_F(Cli, OutputThatCannotBeOpened) {
    write_file(dir / "in.txt", three_records);
    // The negative file's name is taken by a directory: the positive file,
    // which could be opened, is not emptied.
    write_file(dir / "outPos.txt", "old contents\n");
    fs::create_directory(dir / "outNeg.txt");
    run_result r = run_tool(dir, {"in.txt", "out"});
    EXPECT_EQ(r.out, output_failed);
    EXPECT_EQ(r.err, "tervalen: outNeg.txt: Is a directory\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "outPos.txt"), "old contents\n");

    // A prefix in a directory that does not exist, and one far longer than
    // any name the system takes: both names fail, and both are told.
    struct prefix_case {
        std::string prefix;
        const char* said;
    };
    for (const prefix_case& c : {prefix_case{"nodir/out", "No such file or directory"},
                                 prefix_case{std::string(5000, 'p'), "File name too long"}}) {
        r = run_tool(dir, {"in.txt", c.prefix});
        EXPECT_EQ(r.out, output_failed);
        EXPECT_EQ(r.err, "tervalen: " + c.prefix + "Pos.txt: " + c.said + "\r\n" +
                             "tervalen: " + c.prefix + "Neg.txt: " + c.said + "\r\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(dir / "in.txt"), three_records);
}

// A directory the user may not write to.  Root may write anywhere, so as
// root the tool runs as "nobody".
TEST_F(Cli, OutputInADirectoryNotWritable) {
    write_file(dir / "in.txt", three_records);
    fs::create_directory(dir / "out");
    run_setup setup;
    setup.as_nobody = geteuid() == 0;
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const run_result r = run_tool(dir, {"in.txt", "out/"}, setup);
    fs::permissions(dir / "out", fs::perms::owner_all);
    EXPECT_EQ(r.out, output_failed);
    EXPECT_EQ(r.err,
              "tervalen: out/Pos.txt: Permission denied\r\n"
              "tervalen: out/Neg.txt: Permission denied\r\n");
    EXPECT_EQ(r.status, 1);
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
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "dataPos.txt"), three_records);
        EXPECT_FALSE(fs::exists(dir / "dataNeg.txt"));
    }
}

// Two output names for one file, through a link either way or a hard link:
// opened twice, the file would be written at two offsets at once and lose
// records.  Refused before either is opened, so an existing file keeps its
// contents, and a link to a name that does not exist yet, or two links to
// one such name, create nothing.  A device such as /dev/null keeps nothing
// to overwrite, and may be both outputs.
TEST_F(Cli, OutputsThatAreOneFileAreRefused) {
    write_file(dir / "in.txt", three_records);
    write_file(dir / "aNeg.txt", "old contents\n");
    fs::create_symlink("aNeg.txt", dir / "aPos.txt");
    write_file(dir / "bPos.txt", "old contents\n");
    fs::create_symlink("bPos.txt", dir / "bNeg.txt");
    write_file(dir / "cPos.txt", "old contents\n");
    fs::create_hard_link(dir / "cPos.txt", dir / "cNeg.txt");
    fs::create_symlink("dNeg.txt", dir / "dPos.txt");
    fs::create_symlink("./ePos.txt", dir / "eNeg.txt");
    fs::create_symlink("f-one", dir / "fPos.txt");
    fs::create_symlink("f-one", dir / "fNeg.txt");
    fs::create_symlink("/dev/null", dir / "nPos.txt");
    fs::create_symlink("/dev/null", dir / "nNeg.txt");
    struct one_file_case {
        const char* prefix;
        const char* file;
        const char* left;  // nullptr: the file does not exist
    };
    for (const one_file_case& c : {
             one_file_case{"a", "aNeg.txt", "old contents\n"},
             one_file_case{"b", "bPos.txt", "old contents\n"},
             one_file_case{"c", "cPos.txt", "old contents\n"},
             one_file_case{"d", "dNeg.txt", nullptr},
             one_file_case{"e", "ePos.txt", nullptr},
             one_file_case{"f", "f-one", nullptr},
         }) {
        SCOPED_TRACE(c.prefix);
        const run_result r = run_tool(dir, {"in.txt", c.prefix});
        EXPECT_EQ(r.out, one_file);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        if (c.left != nullptr) {
            EXPECT_EQ(read_file(dir / c.file), c.left);
        } else {
            EXPECT_FALSE(fs::exists(dir / c.file)) << c.file << " was created";
        }
    }
    const run_result r = run_tool(dir, {"in.txt", "n"});
    EXPECT_EQ(r.out, summary(2, 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Started with standard descriptors closed, the tool must not take them for
// its files: a message would land in an output file and the summary replace
// a file's records.  And it keeps them closed as the shell left them: a
// closed standard input is no source (and no output is touched), and the
// text a run ends on, the summary, the help page or the version, cannot be
// written to a closed standard output, which fails the run with the reason,
// as a write to a full one does.  A failure message that cannot be written
// changes nothing: the status is 1 already.
TEST_F(Cli, ClosedStandardDescriptorsStayClosed) {
    write_file(dir / "in.txt", three_records);
    const std::string output_closed = "tervalen: standard output: Bad file descriptor\r\n";
    const std::string old = "old positive\n";
    struct closed_case {
        std::vector<std::string> args;
        bool in, out, err;
        std::string said, why;
        int status;
        std::string positive;  // in outPos.txt after the run
    };
    for (const closed_case& c : {
             closed_case{
                 {"in.txt", "out"}, true, false, false, summary(2, 1), "", 0, three_positive},
             closed_case{
                 {"in.txt", "out"}, false, true, false, "", output_closed, 1, three_positive},
             closed_case{
                 {"in.txt", "out"}, true, true, false, "", output_closed, 1, three_positive},
             closed_case{{"in.txt", "out"}, true, true, true, "", "", 1, three_positive},
             closed_case{{"/dev/stdin", "out"},
                         true,
                         false,
                         false,
                         input_failed,
                         "tervalen: /dev/stdin: Bad file descriptor\r\n",
                         1,
                         old},
             closed_case{{"--help"}, false, true, false, "", output_closed, 1, old},
             closed_case{{"--version"}, false, true, false, "", output_closed, 1, old},
             closed_case{{"--help"}, true, false, true, help_page_shown(), "", 0, old},
         }) {
        SCOPED_TRACE(c.args[0] + (c.in ? " <&-" : "") + (c.out ? " >&-" : "") +
                     (c.err ? " 2>&-" : ""));
        write_file(dir / "outPos.txt", old);
        run_setup setup;
        setup.closed_stdin = c.in;
        setup.closed_stdout = c.out;
        setup.closed_stderr = c.err;
        const run_result r = run_tool(dir, c.args, setup);
        EXPECT_EQ(r.out, c.said);
        EXPECT_EQ(r.err, c.why);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(dir / "outPos.txt"), c.positive);

        // An output that cannot be opened: the other one was created, and no
        // message went into it through a standard descriptor it took.
        fs::create_directory(dir / "oNeg.txt");
        EXPECT_EQ(run_tool(dir, {"in.txt", "o"}, setup).status, 1);
        EXPECT_EQ(read_file(dir / "oPos.txt"), "");
        fs::remove(dir / "oNeg.txt");
    }
}

// A standard descriptor closed at the start stays closed under every name
// that leads to it, as the source and as either output alike: the run
// stops with the name and "Bad file descriptor", and neither output is
// touched, though the null device holds the descriptor's place.  The same
// names with the descriptor open (on the null device) are read and written
// as that device: the source is empty, and the output linked there takes
// its lines, while the other gets its own.
TEST_F(Cli, ClosedStandardDescriptorsAreClosedUnderEveryName) {
    write_file(dir / "in.txt", three_records);
    const std::string old_positive = "old positive\n", old_negative = "old negative\n";
    const char* const standard_names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    enum class role { source, positive, negative };
    for (const int fd : {0, 1, 2}) {
        const std::string number = std::to_string(fd);
        const std::string standard_name = standard_names[fd];
        for (const std::string& name :
             {standard_name, "/dev/fd/" + number, "/proc/self/fd/" + number, std::string("link")}) {
            for (const role as : {role::source, role::positive, role::negative}) {
                for (const bool closed : {true, false}) {
                    SCOPED_TRACE(name + (name == "link" ? " to " + standard_name : "") + " as " +
                                 (as == role::source     ? "the source"
                                  : as == role::positive ? "the positive output"
                                                         : "the negative output") +
                                 ", descriptor " + number + (closed ? " closed" : " open"));
                    for (const char* file : {"link", "oPos.txt", "oNeg.txt"})
                        fs::remove(dir / file);
                    fs::create_symlink(standard_name, dir / "link");
                    write_file(dir / "oPos.txt", old_positive);
                    write_file(dir / "oNeg.txt", old_negative);
                    std::string refused_name = name;
                    std::vector<std::string> args{name, "o"};
                    if (as != role::source) {
                        refused_name = as == role::positive ? "oPos.txt" : "oNeg.txt";
                        fs::remove(dir / refused_name);
                        fs::create_symlink(name == "link" ? "link" : name, dir / refused_name);
                        args = {"in.txt", "o"};
                    }
                    const int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
                    ASSERT_GE(null_device, 0);
                    run_setup setup;
                    setup.closed_stdin = closed && fd == 0;
                    setup.closed_stdout = closed && fd == 1;
                    setup.closed_stderr = closed && fd == 2;
                    (fd == 0   ? setup.stdin_fd
                     : fd == 1 ? setup.stdout_fd
                               : setup.stderr_fd) = null_device;
                    const run_result r = run_tool(dir, args, setup);
                    close(null_device);

                    if (closed) {
                        EXPECT_EQ(r.status, 1) << "signal " << r.signal;
                        if (fd != 1) {
                            EXPECT_EQ(r.out, as == role::source ? input_failed : output_failed);
                        }
                        if (fd != 2) {
                            EXPECT_EQ(r.err,
                                      "tervalen: " + refused_name + ": Bad file descriptor\r\n");
                        }
                        if (as != role::positive) {
                            EXPECT_EQ(read_file(dir / "oPos.txt"), old_positive);
                        }
                        if (as != role::negative) {
                            EXPECT_EQ(read_file(dir / "oNeg.txt"), old_negative);
                        }
                        continue;
                    }
                    EXPECT_EQ(r.status, 0) << r.out << r.err;
                    if (fd != 1) {
                        EXPECT_EQ(r.out, as == role::source ? summary(0, 0) : summary(2, 1));
                    }
                    if (fd != 2) {
                        EXPECT_EQ(r.err, "");
                    }
                    if (as == role::source) {
                        EXPECT_EQ(read_file(dir / "oPos.txt"), "");
                        EXPECT_EQ(read_file(dir / "oNeg.txt"), "");
                    } else if (as == role::positive) {
                        EXPECT_EQ(read_file(dir / "oNeg.txt"), three_negative);
                    } else {
                        EXPECT_EQ(read_file(dir / "oPos.txt"), three_positive);
                    }
                }
            }
        }
    }
}

// A name that leads to a descriptor the tool holds itself (the pipe that
// wakes its waits at a signal, the source, the positive output) would have
// it read its own wake pipe and wait for ever, or write records where no
// one reads them.  Each is refused as a closed descriptor is, before either
// output is touched; a descriptor not open (yet) is no file at all.  Which
// number the tool gives each of its descriptors is its own affair, so each
// of 3 to 9 is tried, as the source and as either output of a run fed by a
// pipe: every one is refused, and several are the tool's own.  A descriptor
// the shell gives the tool is a file like any other.
TEST_F(Cli, NamesOfTheToolsOwnDescriptorsAreRefused) {
    write_file(dir / "in.txt", three_records);
    const std::string held = ": Is a file the tool holds open\r\n";
    const std::string missing = ": No such file or directory\r\n";
    int held_found = 0;
    for (int fd = 3; fd <= 9; ++fd) {
        const std::string link_target = "/proc/self/fd/" + std::to_string(fd);
        for (const char* linked : {"in.txt", "oPos.txt", "oNeg.txt"}) {
            SCOPED_TRACE(std::string(linked) + " a link to " + link_target);
            write_file(dir / "oPos.txt", "old positive\n");
            write_file(dir / "oNeg.txt", "old negative\n");
            const bool source = std::string(linked) == "in.txt";
            const char* const link = source ? "link" : linked;
            fs::remove(dir / link);
            fs::create_symlink(link_target, dir / link);
            const run_result r = run_shell(dir, std::string("cat in.txt | timeout 20 \"$1\" ") +
                                                    (source ? "link" : "/dev/stdin") + " o");
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.out, source ? input_failed : output_failed);
            EXPECT_TRUE(r.err == "tervalen: " + std::string(link) + held ||
                        r.err == "tervalen: " + std::string(link) + missing)
                << r.err;
            if (r.err.ends_with(held)) ++held_found;
            if (!source) {
                fs::remove(dir / link);
                write_file(dir / link, "old\n");
            }
            EXPECT_EQ(read_file(dir / "oPos.txt"),
                      source || linked[1] == 'N' ? "old positive\n" : "old\n");
            EXPECT_EQ(read_file(dir / "oNeg.txt"),
                      source || linked[1] == 'P' ? "old negative\n" : "old\n");
        }
    }
    // The wake pipe's two ends for all three, the source for both outputs,
    // and the positive output for the negative one at least.
    EXPECT_GE(held_found, 9);

    fs::remove(dir / "oPos.txt");
    fs::create_symlink("/dev/fd/7", dir / "oPos.txt");
    const run_result given = run_shell(dir, "\"$1\" /dev/fd/8 o 7> given.txt 8< in.txt");
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(read_file(dir / "given.txt"), three_positive);
    EXPECT_EQ(read_file(dir / "oNeg.txt"), three_negative);
}

// Standard output or standard error redirected into an output file, by the
// shell: refused before either output is touched, with the message where
// the user sees it (on the stream that is not an output), and nothing at
// all when both are outputs.  What the shell itself did to the file (`>`
// empties it) is all that happens to it.
TEST_F(Cli, ConsoleRedirectedIntoAnOutputIsRefused) {
    write_file(dir / "in.txt", three_records);
    struct redirect_case {
        const char* command;
        std::string out, err, positive, negative;
    };
    const std::string positive = "positive records\r\n", negative = "negative records\r\n";
    for (const redirect_case& c : {
             redirect_case{"\"$1\" in.txt o > oPos.txt", "", console_is_output, "", negative},
             redirect_case{"\"$1\" in.txt o >> oNeg.txt", "", console_is_output, positive,
                           negative},
             redirect_case{"\"$1\" in.txt o 2> oNeg.txt", console_is_output, "", positive, ""},
             redirect_case{"\"$1\" in.txt o 2>> ./oPos.txt", console_is_output, "", positive,
                           negative},
             redirect_case{"\"$1\" in.txt o > oNeg.txt 2>&1", "", "", positive, ""},
             redirect_case{"\"$1\" in.txt o > oPos.txt 2>> oNeg.txt", "", "", "", negative},
             redirect_case{"ln -sf oNeg.txt link; \"$1\" in.txt o >> link", "", console_is_output,
                           positive, negative},
         }) {
        SCOPED_TRACE(c.command);
        write_file(dir / "oPos.txt", positive);
        write_file(dir / "oNeg.txt", negative);
        const run_result r = run_shell(dir, c.command);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "oPos.txt"), c.positive);
        EXPECT_EQ(read_file(dir / "oNeg.txt"), c.negative);
    }
    // A redirection into some other file is no concern, and neither is a
    // device that is both a console stream and an output.
    run_result r = run_shell(dir, "\"$1\" in.txt o > console.txt 2> reasons.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "console.txt"), summary(2, 1));
    EXPECT_EQ(read_file(dir / "oPos.txt"), three_positive);
    r = run_shell(dir, "ln -s /dev/null nPos.txt && \"$1\" in.txt n > /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "nNeg.txt"), three_negative);
}

// An output that leads to the tool's own standard output or standard error
// when that is a pipe, a socket or a terminal (a link to /dev/stdout, say)
// would mix the records with the console text: refused before either
// output is touched, with the message on the console as usual.  The null
// device stays allowed (ConsoleRedirectedIntoAnOutputIsRefused).
TEST_F(Cli, OutputThatLeadsToTheConsoleIsRefused) {
    write_file(dir / "in.txt", three_records);
    fs::create_symlink("/dev/stdout", dir / "oPos.txt");
    fs::create_symlink("/dev/stderr", dir / "eNeg.txt");
    write_file(dir / "oNeg.txt", "old negative\n");
    write_file(dir / "ePos.txt", "old positive\n");
    const auto untouched = [&] {
        EXPECT_EQ(read_file(dir / "oNeg.txt"), "old negative\n");
        EXPECT_EQ(read_file(dir / "ePos.txt"), "old positive\n");
    };
    struct console_case {
        const char* prefix;
        std::string out, err;
    };
    for (const console_case& c :
         {console_case{"o", console_is_output, ""}, console_case{"e", console_is_output, ""}}) {
        SCOPED_TRACE(c.prefix);
        const run_result r = run_tool(dir, {"in.txt", c.prefix});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        untouched();
    }

    // Standard output a socket, then a terminal.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const pseudo_terminal terminal;
    for (const int stream : {ends[1], terminal.screen}) {
        child_process::child_setup setup;
        setup.dir = dir.string();
        setup.fds.out = stream;
        setup.fds.err = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = child_process::start({TERVALEN_BINARY, "in.txt", "o"}, setup);
        close(setup.fds.err);
        EXPECT_EQ(child_process::wait_for(pid).status, 1);
        untouched();
    }
    for (const int fd : {ends[0], ends[1]}) close(fd);
}

// An output that leads to the tool's own standard input, when that is a
// pipe, a socket or a terminal (a link to /dev/stdin), would feed the
// records into the tool's own input, which nothing reads: a pipe fills up
// and the run waits for ever.  Refused before either output is touched,
// with the output's name and why.  The test holds the other end of each.
TEST_F(Cli, OutputThatLeadsToStandardInputIsRefused) {
    write_file(dir / "in.txt", three_records);
    fs::create_symlink("/dev/stdin", dir / "yPos.txt");
    write_file(dir / "yNeg.txt", "old negative\n");
    int pipe_ends[2], socket_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_ends), 0);
    const pseudo_terminal terminal;
    struct input_case {
        const char* kind;
        int in;
    };
    for (const input_case& c :
         {input_case{"pipe", pipe_ends[0]}, input_case{"socket", socket_ends[0]},
          input_case{"terminal", terminal.screen}}) {
        SCOPED_TRACE(c.kind);
        run_setup setup;
        setup.stdin_fd = c.in;
        const run_result r = run_tool(dir, {"in.txt", "y"}, setup);
        EXPECT_EQ(r.out, output_failed);
        EXPECT_EQ(r.err, "tervalen: yPos.txt: Is standard input\r\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "yNeg.txt"), "old negative\n");
    }
    for (const int fd : {pipe_ends[0], pipe_ends[1], socket_ends[0], socket_ends[1]}) close(fd);
}

// /dev/tty is the tool's controlling terminal, known as the terminal behind
// it, not as a node of its own.  An output linked to it is refused when
// standard output or standard error is that terminal, as any output that
// leads to the console is; when standard input is, as an output that
// leads there is.  When none of the three is, the records go to the
// terminal as asked.
TEST_F(Cli, TheControllingTerminalIsKnownUnderAnyName) {
    write_file(dir / "in.txt", three_records);
    fs::create_symlink("/dev/tty", dir / "zPos.txt");
    struct terminal_case {
        const char* on_terminal;
        bool in, out, err;
        std::string said, why;  // on the streams that are not the terminal
        std::string shown;      // on the terminal
        int status;
    };
    for (const terminal_case& c : {
             terminal_case{"out", false, true, false, "", "", console_is_output, 1},
             terminal_case{"err", false, false, true, console_is_output, "", "", 1},
             terminal_case{"in", true, false, false, output_failed,
                           "tervalen: zPos.txt: Is standard input\r\n", "", 1},
             terminal_case{"none", false, false, false, summary(2, 1), "", three_positive, 0},
         }) {
        SCOPED_TRACE(c.on_terminal);
        write_file(dir / "zNeg.txt", "old negative\n");
        const pseudo_terminal terminal(pseudo_terminal::line_mode::raw);
        run_setup setup;
        setup.controlling_terminal = terminal.screen;
        if (c.in) setup.stdin_fd = terminal.screen;
        if (c.out) setup.stdout_fd = terminal.screen;
        if (c.err) setup.stderr_fd = terminal.screen;
        const run_result r = run_tool(dir, {"in.txt", "z"}, setup);
        std::string shown;
        while (terminal.read_screen(shown, 200)) {
        }
        EXPECT_EQ(r.out, c.said);
        EXPECT_EQ(r.err, c.why);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(dir / "zNeg.txt"), c.status == 0 ? three_negative : "old negative\n");
    }
}

// A source that is the tool's own standard output or standard error, a
// pipe or a file, would be read back as the tool writes it, or waited on
// forever: refused before either output is touched.
TEST_F(Cli, SourceThatIsTheConsoleIsRefused) {
    write_file(dir / "oPos.txt", "old positive\n");
    const std::map<std::string, std::string> before = files();
    const std::string refused = ": Is standard output or standard error\r\n";
    struct console_case {
        const char* command;
        std::string out, err;
    };
    for (const console_case& c : {
             console_case{"timeout 20 \"$1\" /dev/stdout o", input_failed,
                          "tervalen: /dev/stdout" + refused},
             console_case{"timeout 20 \"$1\" /dev/stderr o", input_failed,
                          "tervalen: /dev/stderr" + refused},
             console_case{"timeout 20 \"$1\" /proc/self/fd/2 o", input_failed,
                          "tervalen: /proc/self/fd/2" + refused},
         }) {
        SCOPED_TRACE(c.command);
        const run_result r = run_shell(dir, c.command);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(files(), before);
    }
    // Standard output into a file that is also the source.
    const run_result r = run_shell(dir, "timeout 20 \"$1\" said.txt o >> said.txt");
    EXPECT_EQ(read_file(dir / "said.txt"), input_failed);
    EXPECT_EQ(r.err, "tervalen: said.txt" + refused);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "oPos.txt"), "old positive\n");
    // The null device as both is an empty source.
    EXPECT_EQ(run_shell(dir, "\"$1\" /dev/null n > /dev/null").status, 0);
    EXPECT_EQ(read_file(dir / "nPos.txt"), "");
}

// A second run on the same outputs while a first holds them: refused
// without touching them, however it names them.  The first run reads a
// named pipe that the test holds open, so it holds its outputs for as long
// as the test wants: first while the pipe waits for its writer, then while
// it waits for more bytes.  Runs on other outputs go on meanwhile.
TEST_F(Cli, OutputsHeldByAnotherRunAreLeftAlone) {
    write_file(dir / "in.txt", three_records);
    write_file(dir / "oPos.txt", "old positive\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    child_process::child_setup first_setup;
    first_setup.dir = dir.string();
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    first_setup.fds.out = null_fd;
    const pid_t first = child_process::start({TERVALEN_BINARY, "fifo", "o"}, first_setup);
    ASSERT_GT(first, 0);
    const auto held = [&] {
        const int probe = open((dir / "oNeg.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const bool locked = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0;
        if (probe >= 0) close(probe);
        return locked;
    };
    const auto others_refused = [&] {
        for (int waited = 0; !held() && waited < 10000; waited += 10) usleep(10000);
        ASSERT_TRUE(held()) << "the first run does not hold its outputs";
        for (const char* prefix : {"o", "./o"}) {
            SCOPED_TRACE(prefix);
            const run_result r = run_tool(dir, {"in.txt", prefix});
            EXPECT_EQ(r.out, output_failed);
            EXPECT_EQ(r.err, std::string("tervalen: ") + prefix +
                                 "Pos.txt: File in use by another process\r\n");
            EXPECT_EQ(r.status, 1);
        }
        EXPECT_EQ(run_tool(dir, {"in.txt", "other"}).status, 0);
    };

    {
        SCOPED_TRACE("the pipe waits for its writer");
        others_refused();
        EXPECT_EQ(read_file(dir / "oPos.txt"), "old positive\n");
    }
    const int feed = open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ASSERT_TRUE(child_process::write_bytes(feed, three_records));
    {
        SCOPED_TRACE("the pipe waits for more bytes");
        others_refused();
    }
    ASSERT_TRUE(child_process::write_bytes(feed, three_records));
    close(feed);
    close(null_fd);
    EXPECT_EQ(child_process::wait_for(first).status, 0);
    EXPECT_EQ(read_file(dir / "oPos.txt"), three_positive + three_positive);
    EXPECT_EQ(read_file(dir / "oNeg.txt"), three_negative + three_negative);
}

// Every name that leads to standard input reads the descriptor as it
// stands, where the shell left it: after a header line already read, and
// from a socket, which cannot be opened again.
TEST_F(Cli, StandardInputIsReadWhereItStands) {
    write_file(dir / "in.txt", "header line\n" + three_records);
    fs::create_symlink("/dev/stdin", dir / "stdin-link");
    for (const char* name :
         {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "//dev/stdin", "/dev/./stdin",
          "/dev//fd/./0", "/proc/thread-self/fd/0", "/dev/../dev/stdin", "stdin-link"}) {
        SCOPED_TRACE(name);
        const run_result r =
            run_shell(dir, std::string("{ read -r header; \"$1\" ") + name + " o; } < in.txt");
        EXPECT_EQ(r.out, summary(2, 1));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "oPos.txt"), three_positive);

        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ASSERT_TRUE(child_process::write_bytes(ends[1], three_records));
        shutdown(ends[1], SHUT_WR);
        child_process::child_setup setup;
        setup.dir = dir.string();
        setup.fds.in = ends[0];
        setup.fds.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = child_process::start({TERVALEN_BINARY, name, "s"}, setup);
        for (const int fd : {ends[0], ends[1], setup.fds.out}) close(fd);
        EXPECT_EQ(child_process::wait_for(pid).status, 0);
        EXPECT_EQ(read_file(dir / "sNeg.txt"), three_negative);
    }
}

// Standard input read from where the shell left it, after a header: the
// progress line's total is what is left to read from there, not the
// file's size.  A reader that takes the positive output slowly from a
// named pipe keeps the run going for the line to be drawn.
TEST_F(Cli, ProgressCountsFromWhereReadingStarts) {
    std::string records;
    for (int i = 0; i < 12000; ++i) records += three_records;
    const std::string header(3 << 20, 'h');
    write_file(dir / "in.txt", header + "\n" + records);
    ASSERT_EQ(mkfifo((dir / "oPos.txt").c_str(), 0600), 0);
    std::thread slow_reader([&] {
        const int fd = open((dir / "oPos.txt").c_str(), O_RDONLY | O_CLOEXEC);
        char buf[65536];
        while (fd >= 0 && read(fd, buf, sizeof buf) > 0) usleep(100000);
        if (fd >= 0) close(fd);
    });
    const pseudo_terminal terminal(pseudo_terminal::line_mode::raw);
    terminal.resize(100);
    std::string shown;
    std::atomic<bool> ended{false};
    std::thread screen_reader([&] {
        while (!ended) terminal.read_screen(shown, 100);
    });
    run_setup setup;
    setup.stderr_fd = terminal.screen;
    const run_result r =
        run_shell(dir, "{ head -n 1 >/dev/null; exec \"$1\" /dev/stdin o; } < in.txt", setup);
    ended = true;
    slow_reader.join();
    screen_reader.join();
    EXPECT_EQ(r.out, summary(24000, 12000));
    EXPECT_EQ(r.status, 0);
    const std::uint64_t tenths = records.size() * 10 / (1 << 20);
    const std::string total =
        " of " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB (";
    EXPECT_NE(shown.find(total), std::string::npos) << shown;
}

// Names in reason lines, and a refused TERVALEN_KERNEL value, are shown as
// bash reads them back: pasted into bash, the text gives the same bytes.
// Plain names stand as they are; the empty name is ''; shell-special
// characters are quoted; control bytes, bytes that are not UTF-8 and
// characters that turn the line round or show nothing are escaped, so no
// line end or escape sequence reaches the terminal.
TEST_F(Cli, NamesInReasonLinesReadBackInBash) {
    write_file(dir / "in.txt", three_records);
    struct name_case {
        std::string name, shown;
    };
    const std::vector<name_case> cases = {
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"'a'$'\\n''b'", "\\''a'\\''$'\\''\\n'\\'\\''b'\\'"},
        {"rtl\xe2\x80\xae"
         "evil",
         "'rtl'$'\\342\\200\\256''evil'"},
        {"a\nb", "'a'$'\\n''b'"},
        {"\xff", "$'\\377'"},
        {"$HOME", "'$HOME'"},
        {"a b", "'a b'"},
        {"a\\nb", "'a\\nb'"},
        {"\x1b[31mred", "$'\\033''[31mred'"},
        {"r\xc3\xa9sum\xc3\xa9-1.txt", "r\xc3\xa9sum\xc3\xa9-1.txt"},
        {"\xef\xb8\x8f", "$'\\357\\270\\217'"},
    };
    std::vector<std::string> names, shown;
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.shown);
        run_result r = run_tool(dir, {c.name, "out"});
        EXPECT_EQ(r.out, input_failed);
        const std::string head = "tervalen: ", tail = ": No such file or directory\r\n";
        EXPECT_EQ(r.err, head + c.shown + tail);
        if (r.err.starts_with(head) && r.err.ends_with(tail)) {
            names.push_back(c.name);
            shown.push_back(r.err.substr(head.size(), r.err.size() - head.size() - tail.size()));
        }
        if (c.name.empty()) continue;  // an empty TERVALEN_KERNEL is the default
        r = run_program(
            dir, {"/usr/bin/env", "TERVALEN_KERNEL=" + c.name, TERVALEN_BINARY, "in.txt", "out"});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("tervalen: TERVALEN_KERNEL=" + c.shown + ": no such kernel"))
            << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line only";
    }
    ASSERT_EQ(shown.size(), cases.size());
    const std::vector<std::string> read_back = as_bash_reads(shown);
    ASSERT_EQ(read_back.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_back[i], names[i]) << shown[i];
}

// A source that opens but fails before it gives a byte: the failure is
// told, and both outputs are left as they were, neither emptied.
TEST_F(Cli, SourceThatFailsAtOnceLeavesTheOutputsAsTheyWere) {
    struct failing_case {
        const char* command;
        const char* said;
    };
    for (const failing_case& c : {
             // Reading this process image at offset 0 fails with an I/O error.
             failing_case{"\"$1\" /proc/self/mem o",
                          "tervalen: /proc/self/mem: Input/output error\r\n"},
             // Standard input open for writing only.
             failing_case{"\"$1\" /dev/stdin o 0>> appended.txt",
                          "tervalen: /dev/stdin: Bad file descriptor\r\n"},
         }) {
        SCOPED_TRACE(c.command);
        write_file(dir / "oPos.txt", "old positive\n");
        write_file(dir / "oNeg.txt", "old negative\n");
        const run_result r = run_shell(dir, c.command);
        EXPECT_EQ(r.out, read_failed);
        EXPECT_EQ(r.err, c.said);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "oPos.txt"), "old positive\n");
        EXPECT_EQ(read_file(dir / "oNeg.txt"), "old negative\n");
    }
}

// Standard input left non-blocking by the process that shares it: the
// records come late and in pieces, and the tool waits for each of them
// instead of failing on the empty pipe.
TEST_F(Cli, NonBlockingStandardInputIsReadToItsEnd) {
    std::string source, positive, negative;
    for (int i = 0; i < 3000; ++i) {
        source += three_records;
        positive += three_positive;
        negative += three_negative;
    }
    write_file(dir / "oPos.txt", "old positive\n");
    // A tool that gave up early fails the writes below instead of ending
    // the test; the tool itself starts with every signal at its default.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
    child_process::child_setup setup;
    setup.dir = dir.string();
    setup.fds = {.in = in[0], .out = out[1]};
    const pid_t pid = child_process::start({TERVALEN_BINARY, "/dev/stdin", "o"}, setup);
    ASSERT_GT(pid, 0);
    close(in[0]);
    close(out[1]);
    // Before the first byte comes, the outputs are as they were.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(dir / "oPos.txt"), "old positive\n");
    for (std::size_t at = 0; at < source.size(); at += 40000) {
        ASSERT_TRUE(child_process::write_bytes(in[1], source.substr(at, 40000)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(in[1]);
    const std::string said = child_process::read_all(out[0]);
    close(out[0]);
    EXPECT_EQ(child_process::wait_for(pid).status, 0);
    EXPECT_EQ(said, summary(6000, 3000));
    EXPECT_TRUE(read_file(dir / "oPos.txt") == positive);
    EXPECT_TRUE(read_file(dir / "oNeg.txt") == negative);
}

// Standard output or standard error left non-blocking by a parent (on a
// terminal the three standard streams are usually one open file, so
// setting one sets all three): a pipe with 20 bytes of room, whose reader
// comes half a second late, still gets the whole summary or reason line,
// and the exit status is the run's own.
TEST_F(Cli, NonBlockingConsoleWithLittleRoomIsWaitedOn) {
    write_file(dir / "in.txt", three_records);
    struct stream_case {
        const char* what;
        int fd;  // the stream with little room
        std::vector<std::string> args;
        std::string text;  // what it must get
        int status;
    };
    for (const stream_case& c :
         {stream_case{"summary", STDOUT_FILENO, {"in.txt", "out"}, summary(2, 1), 0},
          stream_case{"reason line",
                      STDERR_FILENO,
                      {"missing.txt", "out"},
                      "tervalen: missing.txt: No such file or directory\r\n",
                      1}}) {
        SCOPED_TRACE(c.what);
        int crowded[2], other[2];
        ASSERT_EQ(pipe2(crowded, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(other, O_CLOEXEC), 0);
        const int room = fcntl(crowded[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(room, 20);
        const std::string filler(static_cast<std::size_t>(room) - 20, '#');
        ASSERT_TRUE(child_process::write_bytes(crowded[1], filler));
        ASSERT_EQ(fcntl(crowded[1], F_SETFL, fcntl(crowded[1], F_GETFL) | O_NONBLOCK), 0);
        child_process::child_setup setup;
        setup.dir = dir.string();
        setup.fds.out = c.fd == STDOUT_FILENO ? crowded[1] : other[1];
        setup.fds.err = c.fd == STDERR_FILENO ? crowded[1] : other[1];
        const pid_t pid = child_process::start({TERVALEN_BINARY, c.args[0], c.args[1]}, setup);
        ASSERT_GT(pid, 0);
        close(crowded[1]);
        close(other[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string on_other;
        std::thread other_reader([&] { on_other = child_process::read_all(other[0]); });
        const std::string got = child_process::read_all(crowded[0]);
        other_reader.join();
        close(crowded[0]);
        close(other[0]);
        const child_process::finished f = child_process::wait_for(pid);
        EXPECT_EQ(f.status, c.status) << "signal " << f.signal << "; also said: " << on_other;
        EXPECT_TRUE(got.starts_with(filler));
        EXPECT_EQ(got.substr(std::min(got.size(), filler.size())), c.text);
    }
}

TEST_F(Cli, WriteErrorIsReportedNotSummarised) {
    std::string source;
    for (int i = 0; i < 2000; ++i) source += three_records;
    write_file(dir / "in.txt", source);
    run_setup setup;
    setup.limits = {{RLIMIT_FSIZE, 50000}};
    const run_result r = run_tool(dir, {"in.txt", "out"}, setup);
    EXPECT_EQ(r.out, write_failed);
    EXPECT_EQ(r.err, "tervalen: outPos.txt: File too large\r\n");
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
    EXPECT_EQ(r.out, summary(40000, 20000));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Compared as a whole without printing megabytes on a failure.
    EXPECT_TRUE(read_file(dir / "outPos.txt") == positive);
    EXPECT_TRUE(read_file(dir / "outNeg.txt") == negative);
}

// The text a run ends on, the summary, a part's report or what an option
// asked for, that cannot be written is a failure with its reason, not
// silence and status 0.
TEST_F(Cli, FailedConsoleOutputIsNotSuccess) {
    write_file(dir / "in.txt", three_records);
    run_setup setup;
    setup.stdout_path = "/dev/full";
    const std::string whole = std::to_string(three_records.size());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"in.txt", "out"},
                                                 {"--help"},
                                                 {"--version"},
                                                 {"--summary", "2", "1"},
                                                 {"--part", "0", whole, "in.txt", "part"}}) {
        SCOPED_TRACE(args[0]);
        const run_result r = run_tool(dir, args, setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tervalen: standard output: No space left on device\r\n");
    }
    EXPECT_EQ(read_file(dir / "outPos.txt"), three_positive);
}

}  // namespace
