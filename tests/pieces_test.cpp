#include "records/pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "memory_file.h"
#include "run/source_reader.h"

namespace {

// Reads a source the way the record loop does: reads of at most read_size
// bytes into a buffer of buffer_size, whole pieces handed on, the rest
// carried.  Returns each piece as the characters it stands for, line feed
// included.
std::vector<std::string> pieces_of(const std::string& source, std::size_t read_size,
                                   std::size_t buffer_size) {
    memory_file file(source);
    source_reader reader{file.fd()};
    std::vector<std::string> pieces;
    std::string buffer;
    for (;;) {
        while (buffer.size() < buffer_size && !reader.at_end) {
            char block[8192];
            const source_read got = read_source(
                reader, block, std::min({read_size, buffer_size - buffer.size(), sizeof block}));
            // Not an ASSERT_ macro, since those need a function returning void.
            EXPECT_FALSE(got.failed);
            buffer.append(block, got.stored);
        }
        // at_end matters here: an unterminated tail such as "bc" is a piece only once no more
        // bytes can follow.
        const std::size_t whole = whole_pieces_prefix(buffer.data(), buffer.size(), reader.at_end);
        for_each_piece(buffer.data(), buffer.data() + whole, [&](const piece& p) {
            // The text is copied because erasing the prefix below invalidates p.content. The added
            // "\n" tells a line's last piece from one cut at the length limit.
            pieces.push_back(std::string(p.content, p.length) + (p.ends_line ? "\n" : ""));
        });
        buffer.erase(0, whole);
        if (reader.at_end && buffer.empty()) return pieces;
        // With a full buffer and nothing to erase, no further read could happen and the loop would
        // never end.
        if (whole == 0 && buffer.size() >= buffer_size) {
            ADD_FAILURE() << "a full buffer yielded no whole piece";
            return pieces;
        }
    }
}

using piece_list = std::vector<std::string>;

struct pieces_case {
    const char* name;
    std::string source;
    piece_list pieces;
};

// Defined ahead of the table, which copies them during its own initialization.
const std::string x2046(2046, 'x');
const std::string x2047(2047, 'x');
const std::string x2048(2048, 'x');

// Literals are split after \x1a where a hex digit follows, as the escape would swallow it. A piece
// holds at most 2047 characters, so 2047 and a line feed give a full piece and then a bare "\n".
const pieces_case pieces_cases[] = {
    {"empty source", "", {}},
    {"bare line feeds", "a\nb\n", {"a\n", "b\n"}},
    {"CR LF is one line end", "a\r\nb\r\n", {"a\n", "b\n"}},
    {"lone CR is a character", "a\rb\n", {"a\rb\n"}},
    {"only the CR before LF is dropped", "a\r\r\n", {"a\r\n"}},
    {"CR at the very end stays", "ab\r", {"ab\r"}},
    {"last line without line end", "a\nbc", {"a\n", "bc"}},
    {"final line feed gives no more", "a\n", {"a\n"}},
    {"empty lines are pieces", "\n\r\n\n", {"\n", "\n", "\n"}},
    {"0x1A ends the input",
     "a\nb\x1a"
     "c\nd\n",
     {"a\n", "b"}},
    {"0x1A right after a line end",
     "a\n\x1a"
     "b\n",
     {"a\n"}},
    {"0x1A first",
     "\x1a"
     "a\n",
     {}},
    {"CR before 0x1A is a character", "a\r\x1a\n", {"a\r"}},
    {"zero and high bytes unchanged",
     std::string("a\0\x80\xff\n", 5),
     {std::string("a\0\x80\xff\n", 5)}},
    {"2046 characters and LF: one piece", x2046 + "\n", {x2046 + "\n"}},
    {"2046 characters and CR LF: one piece", x2046 + "\r\n", {x2046 + "\n"}},
    {"2047 characters and LF: two pieces", x2047 + "\n", {x2047, "\n"}},
    {"2047 characters and CR LF: two pieces", x2047 + "\r\n", {x2047, "\n"}},
    {"2048 characters and LF", x2048 + "\n", {x2047, "x\n"}},
    {"2046 characters, CR, CR LF", x2046 + "\r\r\n", {x2046 + "\r", "\n"}},
    {"long last line without line end", x2047 + x2047 + "ab", {x2047, x2047, "ab"}},
    {"exact multiple without line end", x2047 + x2047, {x2047, x2047}},
};

TEST(Pieces, LineEndsEndMarkAndLongLines) {
    for (const pieces_case& c : pieces_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pieces_of(c.source, 1 << 16, 1 << 16), c.pieces);
    }
}

// Where the reads and buffers end must not matter: a CR LF pair or a long
// line may straddle any boundary.
TEST(Pieces, SameForEveryReadAndBufferSize) {
    for (const pieces_case& c : pieces_cases) {
        for (std::size_t read_size : {1, 2, 3, 7, 4096}) {
            // 2048 is the tightest fit: 2046 characters with CR LF fill it as one piece.
            for (std::size_t buffer_size : {2048, 2049, 2053, 4095, 4096, 9000}) {
                SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read_size) +
                             ", buffer of " + std::to_string(buffer_size));
                EXPECT_EQ(pieces_of(c.source, read_size, buffer_size), c.pieces);
            }
        }
    }
}

// The pieces of a whole source, cut one character at a time as the
// definition goes: CR LF is one line end, and a piece ends after a line
// feed or at max_piece_chars characters.
std::vector<std::string> literal_pieces(const std::string& source) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
        piece += source[i];
        if (source[i] == '\n' || piece.size() == max_piece_chars) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// What has been read of a source that has not ended, cut as the record
// loop cuts it: the prefix given holds exactly the pieces that no byte
// still to come can change.  Each of them is the same whatever follows
// (a line feed, a CR LF, another character), and the piece after them is
// not: it waits for the rest of its line, or for the byte that tells
// whether a carriage return ends it.  Buffers of random lines, long ones
// around one and two full pieces among them, ending anywhere.
TEST(Pieces, WholePrefixHoldsEveryPieceThatIsKnown) {
    std::mt19937_64 rng(2047);
    const std::size_t run_lengths[] = {0, 1, 5, 2045, 2046, 2047, 2048, 4093, 4094, 4095};
    const char* const ends[] = {"", "\n", "\r", "\r\n", "\r\r"};
    for (int round = 0; round < 3000; ++round) {
        std::string read;
        for (int part = 1 + static_cast<int>(rng() % 3); part > 0; --part) {
            read += std::string(run_lengths[rng() % std::size(run_lengths)], 'x');
            read += ends[rng() % std::size(ends)];
        }
        const std::size_t whole = whole_pieces_prefix(read.data(), read.size(), false);
        ASSERT_LE(whole, read.size());
        const std::vector<std::string> given = literal_pieces(read.substr(0, whole));
        std::vector<std::vector<std::string>> continued;
        for (const char* next : {"\n", "\r\n", "y"}) {
            continued.push_back(literal_pieces(read + next));
            const std::vector<std::string>& pieces = continued.back();
            ASSERT_GE(pieces.size(), given.size() + 1) << "read " << read.size();
            EXPECT_TRUE(std::equal(given.begin(), given.end(), pieces.begin()))
                << "a piece handed over changed with what came next; read " << read.size()
                << ", handed over " << whole;
        }
        const std::string& after_line_feed = continued[0][given.size()];
        const std::string& after_character = continued[2][given.size()];
        EXPECT_NE(after_line_feed, after_character)
            << "a known piece was held back; read " << read.size() << ", handed over " << whole;
    }
}

TEST(Pieces, ReaderDeliversNothingAfterTheEndMark) {
    memory_file file(
        std::string("ab\x1a"
                    "cd",
                    5));
    source_reader reader{file.fd()};
    char buf[16];
    // Five bytes are there and sixteen are asked for, but only the two before the mark count as
    // stored.
    EXPECT_EQ(read_source(reader, buf, sizeof buf).stored, 2u);
    EXPECT_TRUE(reader.at_end);
    EXPECT_EQ(read_source(reader, buf, sizeof buf).stored, 0u);
}

TEST(Pieces, ReadErrorIsReported) {
    // Descriptor -1 is never open, so the read fails without any file being set up.
    source_reader reader{-1};
    char buf[4];
    EXPECT_TRUE(read_source(reader, buf, sizeof buf).failed);
}

}  // namespace
