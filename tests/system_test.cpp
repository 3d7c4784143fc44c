// The system layer against real files, on every platform: bytes pass
// unchanged both ways, identities tell files apart through links, sizes are
// 64-bit, names are UTF-8, failures say why.
#include "system/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path from_utf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

class SystemLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device entropy;
        dir = fs::temp_directory_path() / ("tervalen-system-" + std::to_string(entropy()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string name(const std::string& leaf) const { return utf8(dir) + "/" + leaf; }

    // Writes an output as the program does: opened, locked, emptied.
    static void write_whole(const std::string& name, const std::string& bytes) {
        const int fd = open_output_file(name);
        ASSERT_GE(fd, 0) << name << ": " << failure_reason(last_system_failure());
        ASSERT_TRUE(lock_output_file(fd)) << failure_reason(last_system_failure());
        ASSERT_TRUE(empty_file(fd)) << failure_reason(last_system_failure());
        for (std::size_t at = 0; at < bytes.size();) {
            const long put = write_some(fd, bytes.data() + at, bytes.size() - at);
            ASSERT_GT(put, 0) << failure_reason(last_system_failure());
            at += static_cast<std::size_t>(put);
        }
        ASSERT_TRUE(close_file(fd));
    }

    static std::string read_whole(const std::string& name) {
        const int fd = open_source_file(name);
        EXPECT_GE(fd, 0) << name << ": " << failure_reason(last_system_failure());
        if (fd < 0) return "<not opened>";
        std::string bytes;
        char buf[4096];
        for (long got; (got = read_some(fd, buf, sizeof buf)) != 0;) {
            if (got < 0) return "<read error>";
            bytes.append(buf, static_cast<std::size_t>(got));
        }
        EXPECT_TRUE(close_file(fd));
        return bytes;
    }

    fs::path dir;
};

// Every byte value in every neighbourhood that a text mode would touch: CR
// LF pairs, lone CRs and LFs, 0x1A, NUL, high bytes.
TEST_F(SystemLayer, BytesPassUnchangedBothWays) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "\r\n\n\r\r\n\x1a\r\n\x1a\x1a\0end"s;
    std::mt19937 rng(8);
    for (int i = 0; i < 20000; ++i) bytes += "\r\n\x1a\0a\xff"[rng() % 6];
    write_whole(name("bytes"), bytes);
    EXPECT_EQ(read_whole(name("bytes")), bytes);
    EXPECT_EQ(fs::file_size(dir / "bytes"), bytes.size());
}

TEST_F(SystemLayer, OutputsAreEmptiedAndFactsDescribeThem) {
    write_whole(name("out"), std::string(1000, 'x'));
    write_whole(name("out"), "short");
    EXPECT_EQ(read_whole(name("out")), "short");

    const int fd = open_source_file(name("out"));
    ASSERT_GE(fd, 0);
    file_facts facts;
    ASSERT_TRUE(describe_file(fd, &facts));
    EXPECT_TRUE(facts.is_regular);
    EXPECT_FALSE(facts.is_directory);
    EXPECT_EQ(facts.size, 5u);
    EXPECT_TRUE(close_file(fd));
}

// A directory does not open as a source, with the same reason everywhere.
TEST_F(SystemLayer, ADirectoryIsNoSource) {
    EXPECT_LT(open_source_file(utf8(dir)), 0);
    EXPECT_EQ(failure_reason(last_system_failure()), "Is a directory");
}

// An output is opened without being emptied; only its lock makes it the
// program's, and a second open of it, under any name, cannot have the lock
// while the first holds it.  Once the first is closed the lock is free.
TEST_F(SystemLayer, AnOutputIsLockedBeforeItIsEmptied) {
    write_whole(name("out"), "records\n");
    const int first = open_output_file(name("out"));
    ASSERT_GE(first, 0);
    EXPECT_EQ(read_whole(name("out")), "records\n");
    ASSERT_TRUE(lock_output_file(first)) << failure_reason(last_system_failure());
    for (const char* other : {"out", "./out"}) {
        const int second = open_output_file(name(other));
        ASSERT_GE(second, 0);
        EXPECT_FALSE(lock_output_file(second));
        EXPECT_EQ(failure_reason(last_system_failure()), "File in use by another process");
        EXPECT_TRUE(close_file(second));
    }
    // The lock keeps no write of the holder out.
    ASSERT_TRUE(empty_file(first));
    ASSERT_EQ(write_some(first, "new\n", 4), 4);
    EXPECT_TRUE(close_file(first));
    EXPECT_EQ(read_whole(name("out")), "new\n");

    const int after = open_output_file(name("out"));
    ASSERT_GE(after, 0);
    EXPECT_TRUE(lock_output_file(after));
    EXPECT_TRUE(close_file(after));
}

TEST_F(SystemLayer, PositionFollowsWritesAndMoves) {
    const int fd = open_output_file(name("position"));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write_some(fd, "0123456789", 10), 10);
    std::uint64_t at = 0;
    ASSERT_TRUE(file_position(fd, &at));
    EXPECT_EQ(at, 10u);
    ASSERT_TRUE(set_file_position(fd, 3));
    ASSERT_EQ(write_some(fd, "x", 1), 1);
    ASSERT_TRUE(file_position(fd, &at));
    EXPECT_EQ(at, 4u);
    EXPECT_TRUE(close_file(fd));
    EXPECT_EQ(read_whole(name("position")), "012x456789");
}

// Sizes past 4 GiB, where 32-bit sizes wrap or go negative.  The file is
// made by extending it, which writes no data on file systems with holes.
TEST_F(SystemLayer, SizesAre64Bit) {
    constexpr std::uint64_t five_gib = std::uint64_t{5} << 30;
    const int fd = open_output_file(name("large"));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(cut_file(fd, five_gib)) << failure_reason(last_system_failure());
    file_facts facts;
    ASSERT_TRUE(describe_file(fd, &facts));
    EXPECT_EQ(facts.size, five_gib);
    EXPECT_TRUE(close_file(fd));
}

TEST_F(SystemLayer, CutKeepsTheHeadAndThePosition) {
    const int fd = open_output_file(name("cut"));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write_some(fd, "0123456789", 10), 10);
    ASSERT_TRUE(cut_file(fd, 4));
    // Writing on continues at offset 10, not at the cut: the gap reads as
    // zero bytes.
    ASSERT_EQ(write_some(fd, "AB", 2), 2);
    ASSERT_TRUE(close_file(fd));
    EXPECT_EQ(read_whole(name("cut")), std::string("0123\0\0\0\0\0\0AB", 12));
}

TEST_F(SystemLayer, IdentityFollowsLinksAndTellsFilesApart) {
    write_whole(name("one"), "1");
    write_whole(name("two"), "2");
    file_identity one, two, again;
    ASSERT_TRUE(identify_file(name("one"), &one));
    ASSERT_TRUE(identify_file(name("two"), &two));
    ASSERT_TRUE(identify_file(name("./one"), &again));
    EXPECT_FALSE(same_file(one, two));
    EXPECT_TRUE(same_file(one, again));

    const int fd = open_source_file(name("one"));
    ASSERT_GE(fd, 0);
    file_facts open_one;
    ASSERT_TRUE(describe_file(fd, &open_one));
    EXPECT_TRUE(close_file(fd));
    EXPECT_TRUE(same_file(open_one.identity, one));

    std::error_code error;
    fs::create_hard_link(dir / "one", dir / "hard", error);
    if (!error) {
        file_identity hard;
        ASSERT_TRUE(identify_file(name("hard"), &hard));
        EXPECT_TRUE(same_file(hard, one));
    }
    fs::create_symlink(dir / "one", dir / "soft", error);
    if (!error) {
        file_identity soft;
        ASSERT_TRUE(identify_file(name("soft"), &soft));
        EXPECT_TRUE(same_file(soft, one));
    }
    file_identity missing;
    EXPECT_FALSE(identify_file(name("missing"), &missing));
}

TEST_F(SystemLayer, NamesAreUtf8) {
    const std::string leaf = "r\xc3\xab_\xe6\x97\xa5\xe6\x9c\xac.txt";  // "rë_日本.txt"
    write_whole(name(leaf), "bytes");
    EXPECT_TRUE(fs::exists(dir / from_utf8(leaf)));
    EXPECT_EQ(read_whole(name(leaf)), "bytes");
}

// The spellings of standard input, the same on every system: the four
// names, with slashes doubled and "." between their parts, and nothing else.
TEST(StandardInputNames, EverySpellingAndNoOther) {
    for (const char* name :
         {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "/proc/thread-self/fd/0", "//dev/stdin",
          "/dev/./stdin", "/./dev//fd/./0", "///proc/self/fd//0"}) {
        EXPECT_TRUE(names_standard_input(name)) << name;
    }
    for (const char* name : {"", "/", "dev/stdin", "./dev/stdin", "/dev/stdin/", "/dev/stdin/.",
                             "/dev/stdout", "/dev/fd/00", "/dev/fd/1", "/dev/stdin2",
                             "/dev/../stdin", "/proc/self/fd", "/proc/1/fd/0", "\\dev\\stdin"}) {
        EXPECT_FALSE(names_standard_input(name)) << name;
    }
}

TEST_F(SystemLayer, FailuresSayWhy) {
    EXPECT_LT(open_source_file(name("missing")), 0);
    const std::string missing = failure_reason(last_system_failure());
    EXPECT_FALSE(missing.empty());
    EXPECT_EQ(missing.find('\n'), std::string::npos);
    EXPECT_EQ(missing.find('\r'), std::string::npos);

    EXPECT_LT(open_output_file(name("no-such-directory/out")), 0);
    EXPECT_FALSE(failure_reason(last_system_failure()).empty());
}

}  // namespace
