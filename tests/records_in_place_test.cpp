#include "records_in_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "classifier_choice.h"
#include "column_masks.h"
#include "field_texts.h"
#include "output_line.h"
#include "test_support.h"

namespace {

// Lines whose length lies near every bound the window path tests: the
// record's columns (55, 56, 57 characters), the window (63 to 66), a piece
// (2046 to 2048); both line ends, a carriage return as the last character
// of a line, line feeds and carriage returns inside, digits after the line
// end, and now and then no line end at the source's end.
std::string random_source(std::mt19937_64& rng) {
    static const int lengths[] = {0,  1,  54, 55, 56,  57,   58,   62,   63,
                                  64, 65, 66, 80, 200, 2045, 2046, 2047, 2048};
    std::string source;
    const int lines = 20 + static_cast<int>(rng() % 60);
    for (int i = 0; i < lines; ++i) {
        std::string line = "rec" + std::to_string(i % 1000);
        line.resize(6, ' ');
        for (int f = 0; f < 6; ++f) line += field_texts::any_field(rng);
        const int length =
            rng() % 4 == 0 ? static_cast<int>(rng() % 90) : lengths[rng() % std::size(lengths)];
        line.resize(static_cast<std::size_t>(length), "9.-"[rng() % 3]);
        if (rng() % 8 == 0 && !line.empty()) line[rng() % line.size()] = "\r\n"[rng() % 2];
        if (rng() % 8 == 0 && !line.empty()) line.back() = '\r';
        source += line;
        source += rng() % 2 ? "\r\n" : "\n";
    }
    if (rng() % 4 == 0) source.pop_back();
    return source;
}

// Each record's line in one string, and the file it goes to.
struct lines {
    std::string text;
    std::string files;
};

template <class Format>
void put(lines& out, Format&& format) {
    char buffer[max_output_line + 16];
    char* const destination[2] = {buffer, buffer};
    bool negative;
    const std::size_t length = format(destination, &negative);
    out.text.append(buffer, length);
    out.files += negative ? 'N' : 'P';
}

lines piece_by_piece(const std::string& source) {
    lines out;
    for_each_piece(source.data(), source.data() + source.size(), [&](const piece& p) {
        put(out, [&](char* const d[2], bool* negative) { return format_piece(p, d, negative); });
    });
    return out;
}

// The source cut into chunks as the reading thread cuts it, each chunk in
// an allocation of its own size, so that a read past its end is caught
// under the address sanitizer.
lines by_records(const std::string& source, std::mt19937_64& rng) {
    lines out;
    std::size_t at = 0;
    while (at < source.size()) {
        const std::size_t offered = std::min(source.size() - at, 1 + rng() % 6000);
        const bool ended = at + offered == source.size();
        std::size_t length = whole_pieces_prefix(source.data() + at, offered, ended);
        if (length == 0) length = whole_pieces_prefix(source.data() + at, source.size() - at, true);
        const auto chunk = std::make_unique<char[]>(length);
        std::memcpy(chunk.get(), source.data() + at, length);
        for_each_record(
            chunk.get(), chunk.get() + length,
            [&](const char* columns, const column_masks& masks) {
                put(out, [&](char* const d[2], bool* negative) {
                    return format_record(columns, masks, d, negative);
                });
            },
            [&](const piece& p) {
                put(out,
                    [&](char* const d[2], bool* negative) { return format_piece(p, d, negative); });
            });
        at += length;
    }
    return out;
}

// The window path gives every piece the line format_piece gives it, whatever
// follows the record in the buffer, with every column classifier.
TEST(RecordsInPlace, SameLinesAsThePieceByPiecePath) {
    std::mt19937_64 rng(11);
    const long long n = test_iterations(300);
    for (column_classifier kind :
         {column_classifier::portable, column_classifier::sse2, column_classifier::avx2}) {
        if (!column_classifier_available(kind)) continue;
        const classifier_choice chosen(kind);
        for (long long i = 0; i < n; ++i) {
            const std::string source = random_source(rng);
            const lines want = piece_by_piece(source);
            const lines got = by_records(source, rng);
            ASSERT_EQ(got.files, want.files) << "source " << i;
            ASSERT_EQ(got.text, want.text) << "source " << i;
        }
    }
}

}  // namespace
