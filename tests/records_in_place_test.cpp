// The record loop: records read where they stand, with their line end found
// in the classified window, against the literal model piece by piece.
#include <gtest/gtest.h>
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>  // no-ops unless the address sanitizer is on
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "field_texts.h"
#include "kernel_choice.h"
#include "lines/output_line.h"
#include "lines/record_kernel.h"
#include "literal_model.h"
#include "records/pieces.h"
#include "test_support.h"

namespace {

// Lines whose length lies near every bound the window path tests: the
// record's columns (55, 56, 57 characters), the window (63 to 66), a piece
// (2046 to 2048); both line ends, a carriage return as the last character
// of a line, line feeds and carriage returns inside, digits after the line
// end, a last field ending in a minus sign or a zero with a digit right
// after it, past the record's columns, and now and then no line end at the
// source's end.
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
        if (rng() % 8 == 0 && line.size() > record_columns) {
            line[record_columns - 1] = "-0"[rng() % 2];
            line[record_columns] = static_cast<char>('1' + rng() % 9);
        }
        if (rng() % 8 == 0 && !line.empty()) line[rng() % line.size()] = "\r\n"[rng() % 2];
        if (rng() % 8 == 0 && !line.empty()) line.back() = '\r';
        source += line;
        source += rng() % 2 ? "\r\n" : "\n";
    }
    if (rng() % 4 == 0) source.pop_back();
    return source;
}

// Records in output form, as a fixed-width writer leaves them, in runs that
// something breaks now and then, at any place in a run: a field just
// outside the output form or with a minus sign on zero, a blank field, a
// line with other text after its columns (a carriage return alone among it),
// a short line, a line feed alone,
// and a line feed in front of the first field, after which the fields of
// the next line stand where a record's would.
std::string output_form_source(std::mt19937_64& rng) {
    using field_texts::pick;
    std::string source;
    const int lines = 20 + pick(rng, 200);
    for (int i = 0; i < lines; ++i) {
        char line[record_columns + 1];
        std::snprintf(line, 7, "%06d", i);
        for (int f = 0; f < record_field_count; ++f) {
            const int decimals = record_fields[f].decimals;
            char* field = line + record_fields[f].first_column;
            field_texts::put_output_form_field(rng, decimals, 0, field);
            if (pick(rng, 40) == 0) {
                std::memcpy(field, field_texts::output_form_field(rng, decimals).data(), 10);
            } else if (pick(rng, 60) == 0) {
                std::memcpy(field, decimals == 2 ? "     -0.00" : "    -0.000", 10);
            }
        }
        std::string text(line, record_columns);
        switch (pick(rng, 30)) {
            case 0:
                text += "other text";
                break;
            case 1:
                text.resize(pick(rng, record_columns));
                break;
            case 2:
                text[pick(rng, record_fields[0].first_column)] = '\n';
                break;
            case 3:
                text += "\rx";
                break;
            default:
                break;
        }
        source += text + (pick(rng, 30) == 0 ? "\n" : "\r\n");
    }
    return source;
}

// Each record's line in one string, and the file it goes to.
struct lines {
    std::string text;
    std::string files;
};

// The literal model's line of every piece, piece by piece.
lines piece_by_piece(const std::string& source) {
    lines out;
    for_each_piece(source.data(), source.data() + source.size(), [&](const piece& p) {
        const std::string text(p.content, p.length);
        out.text += model_line(text);
        out.files += model_is_negative(text) ? 'N' : 'P';
    });
    return out;
}

// Output buffers with room for a few lines each, emptied into strings
// whenever the record loop asks for room; the lines of both outputs in
// source order come from the order of their records, which each buffer
// keeps, and the files string records it.  Each time it asks, the routes
// put must be those of every line put so far, no fewer: a writer counts
// over them after a failed write.  The routes also tell where each line
// starts, and none may start past the last start its buffer was handed out
// with: a loop that kept the last start of buffers it handed over would
// write past the new ones.  Each fresh pair of buffers lies below the pair
// before (back at the top after the lowest), and buffers whose lines are
// taken are overwritten and poisoned for the address sanitizer, so that a
// write through a position in them is caught there, and is lost from the
// lines anywhere.
class small_room {
  public:
    small_room() {
        ASAN_POISON_MEMORY_REGION(arena.get(), arena_size);
        for (int o = 0; o < 2; ++o) reset(o);
        room.make_room = [](line_room& r, void* self) {
            auto& me = *static_cast<small_room*>(self);
            me.follow_routes(r);
            me.empty_buffers(r);
            const auto routes_put = static_cast<std::size_t>(r.routes - me.chunk_routes);
            const auto lines_put =
                static_cast<std::size_t>(std::count(me.text[0].begin(), me.text[0].end(), '\n') +
                                         std::count(me.text[1].begin(), me.text[1].end(), '\n'));
            if (me.routes_before_chunk + routes_put != lines_put) me.routes_kept_up = false;
            return true;
        };
        room.context = this;
    }
    ~small_room() { ASAN_UNPOISON_MEMORY_REGION(arena.get(), arena_size); }
    small_room(const small_room&) = delete;
    small_room& operator=(const small_room&) = delete;
    // Room for the routes of the next chunk.
    void begin_chunk(record_route* routes) {
        if (chunk_routes != nullptr) {
            routes_before_chunk += static_cast<std::size_t>(room.routes - chunk_routes);
        }
        chunk_routes = routes_followed = room.routes = routes;
    }
    // Follows the routes put since the last call, each line after the ones
    // before it in its output's buffer.
    void follow_routes(const line_room& r) {
        for (; routes_followed != r.routes; ++routes_followed) {
            const bool negative = route_is_negative(*routes_followed);
            if (filled[negative] > size - max_output_line) lines_within_room = false;
            filled[negative] += route_line_length(*routes_followed);
        }
    }
    bool routes_kept_up = true;
    bool lines_within_room = true;
    void empty_buffers(line_room& r) {
        ++pair;
        for (int o = 0; o < 2; ++o) {
            text[o].append(buffer[o], static_cast<std::size_t>(r.next[o] - buffer[o]));
            std::memset(buffer[o], '~', size);
            ASAN_POISON_MEMORY_REGION(buffer[o], size);
            reset(o);
        }
    }
    line_room room;
    std::string text[2];

  private:
    // Room for the longest line, or for a few records' lines.
    static constexpr std::size_t size = max_output_line + 3 * (record_columns + 2);
    // Places for pairs of buffers, the first output's below the second's.
    static constexpr std::size_t pairs = 8;
    static constexpr std::size_t arena_size = pairs * 2 * size;
    void reset(int o) {
        const std::size_t place = (pairs - 1 - pair % pairs) * 2 + static_cast<std::size_t>(o);
        buffer[o] = arena.get() + place * size;
        ASAN_UNPOISON_MEMORY_REGION(buffer[o], size);
        room.next[o] = buffer[o];
        filled[o] = 0;
        room.last_start[o] = buffer[o] + size - max_output_line;
    }
    const std::unique_ptr<char[]> arena = std::make_unique<char[]>(arena_size);
    std::size_t pair = 0;
    char* buffer[2];
    std::size_t filled[2];  // the bytes of the lines routed to each buffer
    const record_route* routes_followed = nullptr;
    const record_route* chunk_routes = nullptr;
    std::size_t routes_before_chunk = 0;
};

// The source cut into chunks as the reading thread cuts it, each chunk in
// an allocation of its own size, so that a read past its end is caught
// under the address sanitizer, and so is the room for its routes, one per
// source byte; the lines split by output, and each line's length and file
// in source order, as the routes tell them.
struct split_lines {
    std::string positive, negative;
    std::vector<std::pair<std::size_t, char>> routes;
};

split_lines by_chunks(const std::string& source, std::mt19937_64& rng) {
    small_room out;
    std::vector<std::pair<std::size_t, char>> routes;
    std::size_t at = 0;
    while (at < source.size()) {
        const std::size_t offered = std::min(source.size() - at, 1 + rng() % 6000);
        const bool ended = at + offered == source.size();
        std::size_t length = whole_pieces_prefix(source.data() + at, offered, ended);
        if (length == 0) length = whole_pieces_prefix(source.data() + at, source.size() - at, true);
        const auto chunk = std::make_unique<char[]>(length);
        std::memcpy(chunk.get(), source.data() + at, length);
        const auto room_for_routes = std::make_unique<record_route[]>(length);
        out.begin_chunk(room_for_routes.get());
        EXPECT_TRUE(format_chunk(chunk.get(), chunk.get() + length, out.room));
        out.follow_routes(out.room);
        for (const record_route* r = room_for_routes.get(); r != out.room.routes; ++r) {
            routes.emplace_back(route_line_length(*r), route_is_negative(*r) ? 'N' : 'P');
        }
        at += length;
    }
    EXPECT_TRUE(out.routes_kept_up) << "a call for room came before the routes of the lines put";
    EXPECT_TRUE(out.lines_within_room) << "a line started past the last start of its buffer";
    out.empty_buffers(out.room);
    return {out.text[0], out.text[1], routes};
}

// The model's lines, split by output as `files` says.
split_lines split_by_file(const lines& l) {
    split_lines out;
    std::size_t at = 0;
    for (char file : l.files) {
        const std::size_t end = l.text.find("\r\n", at) + 2;
        (file == 'N' ? out.negative : out.positive) += l.text.substr(at, end - at);
        out.routes.emplace_back(end - at, file);
        at = end;
    }
    return out;
}

// The chosen kernel's record loop against the literal model on sources
// made by `make_source`, from a generator seeded with `seed`.
void expect_literal_models_lines(std::string (*make_source)(std::mt19937_64&), unsigned seed) {
    std::mt19937_64 rng(seed);
    const long long n = test_iterations(300);
    for (long long i = 0; i < n; ++i) {
        const std::string source = make_source(rng);
        const split_lines want = split_by_file(piece_by_piece(source));
        const split_lines got = by_chunks(source, rng);
        ASSERT_FALSE(testing::Test::HasFailure()) << "source " << i;
        ASSERT_EQ(got.positive, want.positive) << "source " << i;
        ASSERT_EQ(got.negative, want.negative) << "source " << i;
        ASSERT_EQ(got.routes, want.routes) << "source " << i;
    }
}

using RecordsInPlace = testing::TestWithParam<const record_kernel*>;

// Each kernel's record loop, records read in place and room made as the
// buffers fill, gives every piece the literal model's line and file, and
// notes each piece's route (its line's length and file) in source order,
// whatever follows the record in the buffer.
TEST_P(RecordsInPlace, SameLinesAsTheLiteralModel) {
    const record_kernel_choice chosen(*GetParam());
    expect_literal_models_lines(random_source, 11);
}

// The runs of records in output form, copied as they stand and checked
// several at a time, give the same lines and files.
TEST_P(RecordsInPlace, OutputFormRunsGiveTheLiteralModelsLines) {
    const record_kernel_choice chosen(*GetParam());
    expect_literal_models_lines(output_form_source, 12);
}

INSTANTIATE_TEST_SUITE_P(, RecordsInPlace, kernels_here, kernel_name);

}  // namespace
