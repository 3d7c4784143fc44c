// An output whose close fails: on a network file system, or a disk that
// fills while the last pages are flushed, the close is where a write error
// shows, and the data may never have reached the file.  The run must fail
// as a failed write does, naming the output and the reason.  The close is
// made to fail by a library preloaded into the tool (failing_close.cpp),
// which fails it for one file by name.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using namespace tool_process;
using FailedClose = TempDirTest;

// The command line that starts the tool with the close of `failing_file`
// failing: through env(1), which sets what the tool's dynamic linker reads.
std::vector<std::string> tool_with_failing_close(const std::string& failing_file,
                                                 const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "TERVALEN_FAILING_CLOSE=" + failing_file};
#ifdef TERVALEN_EMULATED_TOOL
    // The emulator's own linker must not load a library of the emulated
    // processor: the emulator hands the setting to the program it runs.
    argv.push_back(std::string("QEMU_SET_ENV=LD_PRELOAD=") + TERVALEN_FAILING_CLOSE_LIBRARY);
#else
    argv.push_back(std::string("LD_PRELOAD=") + TERVALEN_FAILING_CLOSE_LIBRARY);
#endif
    // AddressSanitizer refuses to start unless its runtime is the first
    // library loaded; the preloaded one comes first.  Its close hands on to
    // the sanitizer's.
    const char* asan = std::getenv("ASAN_OPTIONS");
    argv.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                   (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0");
    argv.push_back(TERVALEN_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Each output's close failing in turn, the other output closed as usual;
// the source's close is not the outputs' and fails nothing.
TEST_F(FailedClose, AFailedCloseOfAnOutputFailsTheRun) {
    const std::string source =
        "000001     12.50      1.00     -1.25      0.00      0.00\r\n"
        "000002     -3.00      2.00      4.50      0.00      0.00\r\n";
    write_file(dir / "in.txt", source);
    struct failing_case {
        std::string file;
        std::string status_line;  // what the run says on standard error
    };
    const std::vector<failing_case> cases = {
        {"outPos.txt", "tervalen: outPos.txt: Input/output error\r\n"},
        {"outNeg.txt", "tervalen: outNeg.txt: Input/output error\r\n"},
    };
    for (const failing_case& c : cases) {
        SCOPED_TRACE(c.file);
        const run_result r = run_program(dir, tool_with_failing_close(c.file, {"in.txt", "out"}));
        EXPECT_EQ(r.status, 1) << "signal " << r.signal << ", standard error: " << r.err;
        EXPECT_EQ(r.out, console_text::write_failed);
        EXPECT_EQ(r.err, c.status_line);
    }
    // The same run with no close failing succeeds: the preloaded library
    // alone changes nothing.
    const run_result r = run_program(dir, tool_with_failing_close("in.txt", {"in.txt", "out"}));
    EXPECT_EQ(r.status, 0) << "standard error: " << r.err;
    EXPECT_EQ(r.out, console_text::summary(1, 1));
    EXPECT_EQ(r.err, "");
}

// A read of the source that fails too: the failed close is what the run
// tells, as for a failed write, since the output may lack lines that the
// read failure says nothing of.  The source is a socket whose peer closed
// with a byte left unread, so that the tool's read finds it reset.
TEST_F(FailedClose, AFailedCloseIsToldOverAFailedRead) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_EQ(write(ends[0], "z", 1), 1);
    ASSERT_TRUE(child_process::write_bytes(
        ends[1], "000001     12.50      1.00     -1.25      0.00      0.00\r\n"));
    close(ends[1]);
    run_setup setup;
    setup.stdin_fd = ends[0];
    const run_result r =
        run_program(dir, tool_with_failing_close("outPos.txt", {"/dev/stdin", "out"}), setup);
    close(ends[0]);
    EXPECT_EQ(r.status, 1) << "signal " << r.signal << ", standard error: " << r.err;
    EXPECT_EQ(r.out, console_text::write_failed);
    EXPECT_EQ(r.err, "tervalen: outPos.txt: Input/output error\r\n");
}

}  // namespace
