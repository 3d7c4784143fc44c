// Names as reason lines show them: as they stand when they print as they
// stand, quoted as a shell reads them back otherwise.
#include "name_text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// No byte of the shown text may reach a terminal as a control: C0, DEL,
// and C1 as UTF-8 (0xC2 0x80 to 0xC2 0x9F); and it is UTF-8 throughout.
void expect_printable(const std::string& shown) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte in " << shown;
        if (byte == 0xC2 && i + 1 < shown.size()) {
            const auto next = static_cast<unsigned char>(shown[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control in " << shown;
        }
    }
}

TEST(NameText, QuotedOnlyWhenItWouldNotPrint) {
    struct name_case {
        std::string name, shown;
    };
    for (const name_case& c : {
             name_case{"out/Pos.txt", "out/Pos.txt"},
             name_case{"it's a \"name\" with $x", "it's a \"name\" with $x"},
             name_case{"r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80",
                       "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80"},
             name_case{"a\nb", "'a'$'\\n''b'"}, name_case{"\t", "$'\\t'"},
             name_case{"\x1b[2J", "$'\\033''[2J'"}, name_case{"it's\x01", "'it'\\''s'$'\\001'"},
             name_case{"''\x7f", "\\'\\'$'\\177'"},
             name_case{"\xc2\x9b"
                       "31m",
                       "$'\\302\\233''31m'"},
             name_case{"\xc3", "$'\\303'"},
             name_case{"\xed\xa0\x80", "$'\\355\\240\\200'"},           // a surrogate
             name_case{"\xc0\xaf", "$'\\300\\257'"},                    // an overlong "/"
             name_case{"\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'"},  // past U+10FFFF
         }) {
        EXPECT_EQ(name_for_console(c.name), c.shown);
        expect_printable(name_for_console(c.name));
    }
}

#ifndef _WIN32
// Bytes for a random name: printable ASCII, quotes and backslashes,
// controls, UTF-8 characters (C1 controls among them), and stray bytes.
std::string random_name(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    "0",
                                                    " ",
                                                    "'",
                                                    "\"",
                                                    "\\",
                                                    "$",
                                                    "!",
                                                    "`",
                                                    "%",
                                                    "-",
                                                    "\n",
                                                    "\r",
                                                    "\t",
                                                    "\x1b",
                                                    "\x01",
                                                    "\x7f",
                                                    "\xc3\xa9",
                                                    "\xe6\x97\xa5",
                                                    "\xf0\x9f\x98\x80",
                                                    "\xc2\x85",
                                                    "\xc2\x9b",
                                                    "\xc2\xa0",
                                                    "\x80",
                                                    "\xbf",
                                                    "\xc3",
                                                    "\xe6\x97",
                                                    "\xff",
                                                    "\xfe",
                                                    "\xed\xa0\x80"};
    std::string name;
    for (std::size_t n = 1 + rng() % 10; n > 0; --n) name += pieces[rng() % pieces.size()];
    return name;
}

// What bash prints for each of the shown names, given as words to printf.
std::vector<std::string> as_bash_reads(const std::vector<std::string>& shown) {
    std::string script = "export LC_ALL=C\n";
    for (const std::string& s : shown) script += "printf '%s\\0' " + s + "\n";
    char path[] = "/tmp/tervalen-names-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    FILE* bash = popen(("bash " + std::string(path)).c_str(), "r");
    EXPECT_NE(bash, nullptr);
    std::string output;
    char buf[4096];
    for (std::size_t got; bash != nullptr && (got = fread(buf, 1, sizeof buf, bash)) > 0;) {
        output.append(buf, got);
    }
    EXPECT_EQ(bash != nullptr ? pclose(bash) : -1, 0) << "bash failed";
    unlink(path);
    std::vector<std::string> names;
    for (std::size_t at = 0, end; (end = output.find('\0', at)) != std::string::npos;
         at = end + 1) {
        names.push_back(output.substr(at, end - at));
    }
    return names;
}

// Random names of every kind: a quoted name, read back by bash, gives the
// name's bytes exactly; a name shown as it stands had nothing to quote.
TEST(NameText, BashReadsEveryQuotedNameBack) {
    std::mt19937 rng(15);
    std::vector<std::string> names, shown;
    for (long long i = 0; i < test_iterations(3000); ++i) {
        const std::string name = random_name(rng);
        const std::string text = name_for_console(name);
        expect_printable(text);
        if (text == name) continue;
        names.push_back(name);
        shown.push_back(text);
    }
    ASSERT_GT(names.size(), 1000u);
    const std::vector<std::string> read_back = as_bash_reads(shown);
    ASSERT_EQ(read_back.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(read_back[i] == names[i]) << shown[i];
    }
}
#endif

}  // namespace
