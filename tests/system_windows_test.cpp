// The Windows side of the system layer where Windows differs: standard
// input by the POSIX name, paths beyond MAX_PATH, binary standard
// descriptors, consoles told apart from NUL, the system's failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "run/text_writer.h"
#include "system/system.h"
#include "system/windows_api.h"

namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string read_all(int fd) {
    std::string bytes;
    char buf[4096];
    for (long got; (got = read_some(fd, buf, sizeof buf)) > 0;) bytes.append(buf, got);
    return bytes;
}

class SystemLayerWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tervalen-windows-" + std::to_string(GetTickCount64()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(L"\\\\?\\" + fs::absolute(dir).wstring(), ignored);
    }
    fs::path dir;
};

// A named pipe whose server end, which the test hands to the program, is
// in non-blocking mode (PIPE_NOWAIT), as a parent may leave a standard
// descriptor; the client end is the parent's.  `inbound` when the program
// reads.
struct nowait_pipe {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;

    explicit nowait_pipe(bool inbound) {
        const std::wstring name = L"\\\\.\\pipe\\tervalen-nowait-" +
                                  std::to_wstring(GetCurrentProcessId()) +
                                  (inbound ? L"-in" : L"-out");
        server = CreateNamedPipeW(
            name.c_str(), inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr);
        EXPECT_NE(server, INVALID_HANDLE_VALUE);
        client = CreateFileW(name.c_str(), inbound ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(client, INVALID_HANDLE_VALUE);
    }
};

// A pipe left non-blocking, as a parent may leave standard input: while it
// is empty a read is made again, not failed, so the bytes that come late
// are read, and its end after them.
TEST_F(SystemLayerWindows, ANonBlockingPipeIsWaitedOn) {
    const nowait_pipe pipe(true);
    const HANDLE server = pipe.server, client = pipe.client;
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    std::thread writer([client] {
        Sleep(300);
        DWORD put = 0;
        (void)WriteFile(client, "late\r\n", 6, &put, nullptr);
        CloseHandle(client);
    });
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(server), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    const std::string got = read_all(fd);
    writer.join();
    EXPECT_EQ(got, "late\r\n");
    EXPECT_TRUE(close_file(fd));
}

// A pipe left non-blocking for writing takes nothing while it is full: a
// write waits until the reader, who comes late, has made room, and takes
// at least a byte, as on a blocking pipe; then the rest goes the same way.
TEST_F(SystemLayerWindows, ANonBlockingPipeIsWaitedOnForRoom) {
    const nowait_pipe pipe(false);
    const HANDLE server = pipe.server, client = pipe.client;
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    std::string filler;
    for (DWORD put = 1; put != 0;) {
        ASSERT_TRUE(WriteFile(server, "#", 1, &put, nullptr));
        filler.append(put, '#');
    }
    std::string bytes;
    for (int i = 0; bytes.size() < 100000; ++i) bytes += std::to_string(i) + "\r\n";
    std::string taken;
    std::thread reader([&] {
        Sleep(300);
        char buf[4096];
        DWORD got = 0;
        while (taken.size() < filler.size() + bytes.size() &&
               ReadFile(client, buf, sizeof buf, &got, nullptr)) {
            taken.append(buf, got);
        }
        CloseHandle(client);
    });
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(server), _O_WRONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    const long first = write_some(fd, bytes.data(), bytes.size());
    EXPECT_GE(first, 1);
    const std::size_t sent = static_cast<std::size_t>(std::max(first, 0L));
    EXPECT_TRUE(write_all(fd, bytes.data() + sent, bytes.size() - sent));
    reader.join();
    EXPECT_TRUE(taken == filler + bytes)
        << taken.size() << " bytes taken of " << filler.size() << " + " << bytes.size();
    EXPECT_TRUE(close_file(fd));
}

// An anonymous pipe is quiet while it is empty and open, and ready once it
// holds bytes or its writer has closed it; an ordinary file is always
// ready.
TEST_F(SystemLayerWindows, WaitingForInput) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(wait_for_input(fd, 0), input_wait::quiet);
    EXPECT_EQ(wait_for_input(fd, 30), input_wait::quiet);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(write_end, "x", 1, &put, nullptr));
    EXPECT_EQ(wait_for_input(fd, 0), input_wait::ready);
    EXPECT_EQ(wait_for_input(fd, -1), input_wait::ready);
    char got;
    ASSERT_EQ(read_some(fd, &got, 1), 1);
    CloseHandle(write_end);
    EXPECT_EQ(wait_for_input(fd, 5000), input_wait::ready);
    EXPECT_TRUE(close_file(fd));

    const int file = open_scratch_file();
    ASSERT_GE(file, 0);
    EXPECT_EQ(wait_for_input(file, 5000), input_wait::ready);
    EXPECT_TRUE(close_file(file));
}

// The name a pipe source has on POSIX systems reads standard input here
// too, and closing it leaves standard input open.
TEST_F(SystemLayerWindows, DevStdinIsStandardInput) {
    const fs::path file = dir / "input";
    {
        const int fd = open_output_file(utf8(file));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write_some(fd, "piped\r\n\x1a", 8), 8);
        ASSERT_TRUE(close_file(fd));
    }
    HANDLE input = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);
    const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, input);
    const int fd = open_source_file("/dev/stdin");
    std::string got = fd >= 0 ? read_all(fd) : "<not opened>";
    if (fd >= 0) {
        EXPECT_TRUE(close_file(fd));
    }
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(input, &flags)) << "standard input was closed";
    SetStdHandle(STD_INPUT_HANDLE, saved);
    CloseHandle(input);
    EXPECT_EQ(got, "piped\r\n\x1a");
}

// Names whose full path is longer than MAX_PATH (260) open, are created,
// identified and described like short ones.
TEST_F(SystemLayerWindows, PathsBeyondMaxPath) {
    fs::path deep = dir;
    for (int i = 0; i < 8; ++i) deep /= std::string(40, static_cast<char>('a' + i));
    std::error_code error;
    fs::create_directories(L"\\\\?\\" + fs::absolute(deep).wstring(), error);
    ASSERT_FALSE(error) << error.message();
    const std::string name = utf8(deep / "recordsPos.txt");
    ASSERT_GT(name.size(), 300u);

    const int out = open_output_file(name);
    ASSERT_GE(out, 0) << failure_reason(last_system_failure());
    ASSERT_EQ(write_some(out, "long", 4), 4);
    ASSERT_TRUE(close_file(out));

    const int in = open_source_file(name);
    ASSERT_GE(in, 0) << failure_reason(last_system_failure());
    file_facts facts;
    ASSERT_TRUE(describe_file(in, &facts));
    EXPECT_EQ(facts.size, 4u);
    EXPECT_EQ(read_all(in), "long");
    EXPECT_TRUE(close_file(in));

    file_identity by_name;
    ASSERT_TRUE(identify_file(name, &by_name));
    EXPECT_TRUE(same_file(by_name, facts.identity));
}

TEST(SystemLayerWindowsProcess, StandardDescriptorsAreBinary) {
    prepare_process();
    for (int fd = standard_input; fd <= standard_error; ++fd) {
        // _setmode returns the mode it replaces.
        EXPECT_EQ(_setmode(fd, _O_BINARY), _O_BINARY) << "descriptor " << fd;
    }
}

// NUL counts as a terminal for the C runtime, not as a console here.
TEST_F(SystemLayerWindows, NoStatusLineOnNulOrAFile) {
    const int null_fd = open_output_file("NUL");
    ASSERT_GE(null_fd, 0);
    EXPECT_FALSE(status_console(null_fd).usable());
    file_facts facts;
    ASSERT_TRUE(describe_file(null_fd, &facts));
    EXPECT_FALSE(facts.is_regular);
    EXPECT_FALSE(facts.identity.known);
    EXPECT_TRUE(close_file(null_fd));

    const int file_fd = open_output_file(utf8(dir / "file"));
    ASSERT_GE(file_fd, 0);
    EXPECT_FALSE(status_console(file_fd).usable());
    EXPECT_TRUE(close_file(file_fd));
}

TEST_F(SystemLayerWindows, FailuresCarryTheWindowsCode) {
    EXPECT_LT(open_source_file(utf8(dir / "missing")), 0);
    EXPECT_EQ(last_system_failure().code, ERROR_FILE_NOT_FOUND);
    EXPECT_LT(open_output_file(utf8(dir / "missing" / "out")), 0);
    EXPECT_EQ(last_system_failure().code, ERROR_PATH_NOT_FOUND);
    EXPECT_NE(failure_reason({ERROR_ACCESS_DENIED}).find("denied"), std::string::npos);
}

}  // namespace
