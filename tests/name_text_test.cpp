// Names as reason lines show them: as they stand when they print as they
// stand, quoted as a shell reads them back otherwise.
#include "text/name_text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include "bash_reads.h"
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

TEST(NameText, QuotedOnlyWhenItWouldNotReadBack) {
    struct name_case {
        std::string name, shown;
    };
    for (const name_case& c : {
             name_case{"out/Pos.txt", "out/Pos.txt"},
             name_case{"a-b_c.d+e,f:g@h%i~j#k", "a-b_c.d+e,f:g@h%i~j#k"},
             name_case{"r\xc3\xa9sum\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
                       "r\xc3\xa9sum\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
             name_case{"", "''"},
             name_case{"~x", "'~x'"},
             name_case{"#x", "'#x'"},
             name_case{"a b", "'a b'"},
             name_case{"it's", "'it'\\''s'"},
             name_case{"it's a \"name\" with $x", "'it'\\''s a \"name\" with $x'"},
             name_case{"*?[]{}<>|&;()!^=`\\", "'*?[]{}<>|&;()!^=`\\'"},
             name_case{"a\nb", "'a'$'\\n''b'"},
             name_case{"\t", "$'\\t'"},
             name_case{"\x1b[2J", "$'\\033''[2J'"},
             name_case{"it's\x01", "'it'\\''s'$'\\001'"},
             name_case{"''\x7f", "\\'\\'$'\\177'"},
             name_case{"\xc2\x9b"
                       "31m",
                       "$'\\302\\233''31m'"},
             name_case{"\xc3", "$'\\303'"},
             name_case{"\xed\xa0\x80", "$'\\355\\240\\200'"},           // a surrogate
             name_case{"\xc0\xaf", "$'\\300\\257'"},                    // an overlong "/"
             name_case{"\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'"},  // past U+10FFFF
             // Right-to-left override, zero-width space, line separator,
             // byte order mark: each shows nothing or turns the line round.
             name_case{"a\xe2\x80\xae"
                       "b",
                       "'a'$'\\342\\200\\256''b'"},
             name_case{"\xe2\x80\x8b", "$'\\342\\200\\213'"},
             name_case{"\xe2\x80\xa8", "$'\\342\\200\\250'"},
             name_case{"\xef\xbb\xbf"
                       "x",
                       "$'\\357\\273\\277''x'"},
             // Blanks other than the ASCII one: no-break, ogham, en quad,
             // hair, narrow no-break, medium mathematical and ideographic
             // spaces, and the blank Braille pattern.
             name_case{"a\xc2\xa0"
                       "b",
                       "'a'$'\\302\\240''b'"},
             name_case{"\xe1\x9a\x80", "$'\\341\\232\\200'"},
             name_case{"\xe2\x80\x80", "$'\\342\\200\\200'"},
             name_case{"\xe2\x80\x8a", "$'\\342\\200\\212'"},
             name_case{"\xe2\x80\xaf", "$'\\342\\200\\257'"},
             name_case{"\xe2\x81\x9f", "$'\\342\\201\\237'"},
             name_case{"\xe3\x80\x80", "$'\\343\\200\\200'"},
             name_case{"\xe2\xa0\x80", "$'\\342\\240\\200'"},
             // Variation selectors, which show nothing of their own.
             name_case{"\xef\xb8\x80", "$'\\357\\270\\200'"},
             name_case{"\xef\xb8\x8f", "$'\\357\\270\\217'"},
             // Unassigned (U+0378), private use (U+E000, U+F0000) and
             // noncharacters (U+FDD0, U+FFFF, U+10FFFF): undefined in every
             // font.  Their assigned neighbours (U+0377, U+F900) print.
             name_case{"\xcd\xb8", "$'\\315\\270'"},
             name_case{"\xcd\xb7", "\xcd\xb7"},
             name_case{"a\xee\x80\x80", "'a'$'\\356\\200\\200'"},
             name_case{"\xf3\xb0\x80\x80", "$'\\363\\260\\200\\200'"},
             name_case{"\xef\xb7\x90", "$'\\357\\267\\220'"},
             name_case{"\xef\xbf\xbf", "$'\\357\\277\\277'"},
             name_case{"\xf4\x8f\xbf\xbf", "$'\\364\\217\\277\\277'"},
             name_case{"\xef\xa4\x80", "\xef\xa4\x80"},
             // A combining mark (U+0301) shows on the character in front
             // of it: on the name's own, as it stands; first in the name,
             // or after a quote or an escape, it would sit on the quoting,
             // and is escaped.
             name_case{"e\xcc\x81", "e\xcc\x81"},
             name_case{"a e\xcc\x81", "'a e\xcc\x81'"},
             name_case{"\xcc\x81"
                       "x",
                       "$'\\314\\201''x'"},
             name_case{"'\xcc\x81", "\\'$'\\314\\201'"},
             name_case{"\n\xcc\x81", "$'\\n\\314\\201'"},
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
                                                    "\xed\xa0\x80",
                                                    "\xe2\x80\xae",
                                                    "\xe2\x80\x8b",
                                                    "\xe3\x80\x80",
                                                    "\xe2\xa0\x80",
                                                    "\xef\xb8\x8f",
                                                    "\xcc\x81",
                                                    "~",
                                                    "#",
                                                    "*",
                                                    "{",
                                                    "=",
                                                    ".",
                                                    "/"};
    std::string name;
    for (std::size_t n = 1 + rng() % 10; n > 0; --n) name += pieces[rng() % pieces.size()];
    return name;
}

// Random names of every kind, quoted or shown as they stand: bash reads
// each text back as the name's bytes exactly.
TEST(NameText, BashReadsEveryNameBack) {
    std::mt19937 rng(15);
    std::vector<std::string> names, shown;
    for (long long i = 0; i < test_iterations(3000); ++i) {
        const std::string name = random_name(rng);
        const std::string text = name_for_console(name);
        expect_printable(text);
        names.push_back(name);
        shown.push_back(text);
    }
    const std::vector<std::string> read_back = as_bash_reads(shown);
    ASSERT_EQ(read_back.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(read_back[i] == names[i]) << shown[i];
    }
}
#endif

}  // namespace
