// The record kernel, written once: the record loop with the classifier, the
// routing and the line writers inlined into it.  Each record_kernel_NAME.cpp
// includes this file alone, compiled with the flags the kernel list gives
// kernel NAME (src/lines/record_kernels.txt), which CMake names in
// TERVALEN_KERNEL_NAME; simd.h turns those flags into the vector code each
// part uses, and puts every inline function in a namespace of its own per
// instruction set.  Everything this file defines is in that namespace too,
// isa_NAME, the kernel itself as isa_NAME::kernel_here: so the object
// defines no code that another object's could stand in for, and no code
// outside isa_NAME (tools/check-kernels.sh checks both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lines/output_line.h"
#include "lines/placed_line.h"
#include "lines/record_kernel.h"
#include "numbers/decimal_field.h"
#include "numbers/scan_field.h"
#include "records/byte_search.h"
#include "records/column_masks.h"
#include "records/records_in_place.h"
#include "simd/simd.h"

#ifndef TERVALEN_KERNEL_NAME
#error "compiled as a kernel of the list, with TERVALEN_KERNEL_NAME set"
#endif
#define TERVALEN_TEXT(token) TERVALEN_TEXT_OF(token)
#define TERVALEN_TEXT_OF(token) #token
static_assert(std::string_view(TERVALEN_TEXT(TERVALEN_ISA_NAMESPACE)) ==
                  "isa_" TERVALEN_TEXT(TERVALEN_KERNEL_NAME),
              "the kernel's flags in the list give the instruction set of its name");
#undef TERVALEN_TEXT_OF
#undef TERVALEN_TEXT

inline namespace TERVALEN_ISA_NAMESPACE {

// This object's kernel, which record_kernel.cpp finds by its namespace.
extern const record_kernel kernel_here;

namespace {

// Where the lines of a chunk go: the next free byte of each output's buffer,
// the last place a line of max_output_line bytes fits, and the lines put so
// far.  Kept in locals of the record loop rather than in `room`: the lines
// are stored through char pointers, which may alias anything, so fields of
// `room` would be loaded again for every record.
struct line_buffers {
    char* next[2];
    char* last_start[2];
    std::int64_t records[2] = {0, 0};
    record_route* routes;

    explicit line_buffers(const line_room& room)
        : next{room.next[0], room.next[1]},
          last_start{room.last_start[0], room.last_start[1]},
          routes(room.routes) {}

    // Makes room when either buffer may not hold another line; false when
    // make_room refused.
    bool room_for_a_line(line_room& room) {
        if (next[0] <= last_start[0] && next[1] <= last_start[1]) return true;
        return make_room(room);
    }
    [[gnu::noinline]] bool make_room(line_room& room) {
        room.next[0] = next[0];
        room.next[1] = next[1];
        room.routes = routes;
        if (!room.make_room(room, room.context)) return false;
        next[0] = room.next[0];
        next[1] = room.next[1];
        last_start[0] = room.last_start[0];
        last_start[1] = room.last_start[1];
        return true;
    }
    void put(bool negative, std::size_t length) {
        next[negative] += length;
        ++records[negative];
        *routes++ = route_of(negative, length);
    }
    void hand_back(line_room& room) const {
        room.next[0] = next[0];
        room.next[1] = next[1];
        room.routes = routes;
        room.records[0] += records[0];
        room.records[1] += records[1];
    }
};

// The pieces of the line at p, each written from a copy of its columns.
// Returns where the next line starts, or nullptr when make_room refused.
[[gnu::noinline]] const char* format_pieces_here(const char* p, const char* end,
                                                 line_buffers& buffers, line_room& room) {
    bool going = true;
    const char* next = pieces_of_line(p, end, [&](const piece& piece) {
        if (!going || !(going = buffers.room_for_a_line(room))) return;
        bool negative;
        const std::size_t length = format_piece(piece, buffers.next, &negative);
        buffers.put(negative, length);
    });
    return going ? next : nullptr;
}

// Whether copy_output_form_run stores the routes of a step of records at
// once: with four lanes one store does the work of four; with two, moving
// the lanes into place costs what the two stores do.
inline constexpr bool routes_stored_a_step_at_once = windows_at_once == 4;

// Stores the routes of a step of four records of `line_bytes` bytes each,
// the records whose key lane in key_minus is not zero routed to the
// negative output, in one store.  The caller counts only the routes of the
// records it puts; the others are written over later, and fit: the routes
// of a chunk have room for one a byte, and the four lines are in the chunk.
// A lane compared with zero is -1 where its key has no minus sign, in each
// of its 16-bit parts: the route of the positive output is the negative
// one's minus one.
template <class Lanes>
[[gnu::always_inline]] inline void store_step_routes(const Lanes& key_minus, std::size_t line_bytes,
                                                     record_route* routes) {
    static_assert(sizeof(Lanes) == 4 * sizeof(std::uint64_t));
    using halfwords = std::int16_t __attribute__((vector_size(32)));
    using step_routes = std::int16_t __attribute__((vector_size(8)));
    static_assert(sizeof(step_routes) == 4 * sizeof(record_route));
    const halfwords no_minus = reinterpret_cast<halfwords>(key_minus == 0);
    const step_routes step = static_cast<std::int16_t>(route_of(true, line_bytes)) +
                             __builtin_shufflevector(no_minus, no_minus, 0, 4, 8, 12);
    std::memcpy(routes, &step, sizeof step);
}

// Copies the lines from p on while each is a record in output form (or with
// blank fields) of exactly record_columns characters and CR LF, its
// record_copy_bytes bytes inside [p, end).  Returns where the first other
// line starts, or nullptr when make_room refused.  The positions in the
// buffers stay in registers for the whole run, and the records are checked
// windows_at_once at a time, as far as the run allows.
[[gnu::noinline]] const char* copy_output_form_run(const char* p, const char* end,
                                                   line_buffers& buffers, line_room& room) {
    constexpr std::size_t line_bytes = record_columns + 2;
    constexpr std::uint64_t key = columns_of(record_fields[key_field]);
    // The line is such a record when it has no line feed in front of its
    // first field and CR LF right after its last: every column of a field
    // in output form, or blank, holds a digit, blank, minus sign or full
    // stop.
    const auto is_record_line = [](const char* line, std::uint64_t line_feeds) {
        return !line_feed_among_first(line, line_feeds, record_fields[0].first_column) &
               (std::memcmp(line + record_columns, "\r\n", 2) == 0);
    };
    char* next[2] = {buffers.next[0], buffers.next[1]};
    // A copy beside next: the test for room then reads the stack, not
    // `buffers` through a pointer the loop would have to load first.
    char* last_start[2] = {buffers.last_start[0], buffers.last_start[1]};
    record_route* routes = buffers.routes;
    const verbatim_front front = load_verbatim_front();
    // Every line of the run has line_bytes bytes: the lines put are counted
    // from the bytes when the buffers are left, not one by one.
    char* counted_to[2] = {next[0], next[1]};
    const auto count_lines = [&] {
        for (int o = 0; o < 2; ++o) {
            buffers.records[o] += (next[o] - counted_to[o]) / std::ptrdiff_t{line_bytes};
            counted_to[o] = next[o];
        }
    };
    // Puts the line at `line`, of a record in output form, to output `to`;
    // false when make_room refused.  routes_so_far is past the routes of the
    // lines put before: the routes are stored by the callers, a step of
    // records at a time.
    const auto put = [&](const char* line, unsigned to, std::uint64_t blank_fields,
                         record_route* routes_so_far) {
        if (next[to] > last_start[to]) {
            count_lines();
            buffers.next[0] = next[0];
            buffers.next[1] = next[1];
            buffers.routes = routes_so_far;
            if (!buffers.make_room(room)) return false;
            next[0] = counted_to[0] = buffers.next[0];
            next[1] = counted_to[1] = buffers.next[1];
            last_start[0] = buffers.last_start[0];
            last_start[1] = buffers.last_start[1];
        }
        copy_verbatim_line(line, blank_fields, next[to], true, front);
        next[to] += line_bytes;
        return true;
    };
    const std::size_t left = static_cast<std::size_t>(end - p);
    std::size_t lines = left < record_copy_bytes ? 0 : (left - record_copy_bytes) / line_bytes + 1;
    bool going = true;
    // windows_at_once records a step; the first that is not in output form
    // ends the run.
    while (windows_at_once > 1 && going && lines >= windows_at_once) {
        const masks_in_lanes m = classify_in_lanes(p, line_bytes, record_fields[0].first_column);
        bool all_lines = !m.line_feed_in_front;
        for (int i = 0; i < windows_at_once; ++i) {
            all_lines &= std::memcmp(p + i * line_bytes + record_columns, "\r\n", 2) == 0;
        }
        if (!all_lines) break;
        const mask_lanes out_of_form = output_form::columns_out_of_form(
            m.separators, m.digits, m.blanks, m.minus_signs, m.zeros);
        // In output form a minus sign stands only in front of a value other
        // than zero.
        const mask_lanes key_minus = m.minus_signs & key;
        if constexpr (routes_stored_a_step_at_once) {
            store_step_routes(key_minus, line_bytes, routes);
        }
        int i = 0;
        for (; i < windows_at_once && going; ++i) {
            std::uint64_t blank_fields = 0;
            if (const std::uint64_t bad = lane(out_of_form, i); bad != 0) {
                blank_fields = output_form::blank_field_columns(lane(m.blanks, i));
                if ((bad & ~blank_fields) != 0) {
                    going = false;
                    break;
                }
            }
            const unsigned to = lane(key_minus, i) != 0;
            if (!put(p, to, blank_fields, routes + i)) {
                buffers.next[0] = next[0];
                buffers.next[1] = next[1];
                buffers.routes = routes + i;
                return nullptr;
            }
            if constexpr (!routes_stored_a_step_at_once) routes[i] = route_of(to, line_bytes);
            p += line_bytes;
            --lines;
        }
        routes += i;
    }
    // The rest, one record a step.
    for (; going && lines != 0; --lines, p += line_bytes) {
        const column_masks window = classify_columns(p);
        std::uint64_t blank_fields;
        if (!is_record_line(p, window.line_feeds) || !in_output_form(window, &blank_fields)) {
            break;
        }
        const unsigned to = (window.minus_signs & key) != 0;
        const record_route route = route_of(to, line_bytes);
        if (!put(p, to, blank_fields, routes)) {
            p = nullptr;
            break;
        }
        *routes++ = route;
    }
    count_lines();
    buffers.next[0] = next[0];
    buffers.next[1] = next[1];
    buffers.routes = routes;
    return p;
}

// Places the lines from p on while each is one piece of at least
// record_columns characters, its record_copy_bytes bytes inside [p, end),
// whose full stops rule out the output form: the usual record of a source
// not written in output form.  Returns where the first other line starts,
// or nullptr when make_room refused.  The positions in the buffers stay in
// registers for the whole run, and the placement is inlined.
[[gnu::noinline]] const char* place_record_run(const char* p, const char* end,
                                               line_buffers& buffers, line_room& room) {
    char* next[2] = {buffers.next[0], buffers.next[1]};
    // Copied for the test for room, as in copy_output_form_run.
    char* last_start[2] = {buffers.last_start[0], buffers.last_start[1]};
    // The lines put are counted from the routes when the run ends: those of
    // the negative output one by one, in a register, the others from the
    // rest.
    record_route* const first_route = buffers.routes;
    record_route* routes = first_route;
    std::int64_t negatives = 0;
    if (static_cast<std::size_t>(end - p) < record_copy_bytes) return p;
    // The last line start whose record_copy_bytes bytes are in the chunk.
    const char* const last_line = end - record_copy_bytes;
    while (p <= last_line) {
        column_masks masks = classify_columns(p);
        if ((masks.separators & output_form::all_fields & ~output_form::form.separators) == 0) {
            break;  // perhaps in output form
        }
        const char* line_after;
        if (std::countr_zero(masks.line_feeds) == record_columns + 1 && p[record_columns] == '\r') {
            // A line of record_columns characters and CR LF.  Its window's
            // masks serve as its own: the placement and the key read the
            // fields' columns, and from column 56 on only which columns
            // hold digits, shifted one column back into the last field;
            // column 56 holds the carriage return.
            line_after = p + record_columns + 2;
        } else {
            std::size_t length;
            line_after = line_end(p, end, masks.line_feeds, &length);
            if (line_after == nullptr || length < record_columns) break;
            masks = record_columns_only(masks);
        }
        // A word, as it indexes the buffers: the count and the route then add
        // that value, not a byte copy of it.
        const std::size_t negative = is_negative_key(masks);
        if (next[negative] > last_start[negative]) {
            buffers.next[0] = next[0];
            buffers.next[1] = next[1];
            buffers.routes = routes;
            if (!buffers.make_room(room)) {
                p = nullptr;
                break;
            }
            next[0] = buffers.next[0];
            next[1] = buffers.next[1];
            last_start[0] = buffers.last_start[0];
            last_start[1] = buffers.last_start[1];
        }
        const std::size_t length = placed_line::place_line(
            p, masks.digits, masks.zeros, masks.separators, masks.minus_signs, next[negative]);
        next[negative] += length;
        negatives += static_cast<std::int64_t>(negative);
        *routes++ = route_of(negative, length);
        p = line_after;
    }
    buffers.next[0] = next[0];
    buffers.next[1] = next[1];
    buffers.records[0] += (routes - first_route) - negatives;
    buffers.records[1] += negatives;
    buffers.routes = routes;
    return p;
}

// The record loop: each record's line put in the buffer its key routes it
// to, room made when either buffer may not hold another line.  After a
// record copied as it stands, the lines after it are taken as a run of such
// records (copy_output_form_run) until one is not; after a record of at
// least record_columns characters placed field by field, as a run of those
// (place_record_run).
bool format_chunk_here(const char* begin, const char* end, line_room& room) {
    line_buffers buffers(room);
    const char* p = begin;
    enum { no_run, output_form_run, placed_run } run = no_run;
    while (p != end) {
        if (run == output_form_run) p = copy_output_form_run(p, end, buffers, room);
        if (run == placed_run) p = place_record_run(p, end, buffers, room);
        if (p == nullptr || p == end) break;
        run = no_run;
        if (static_cast<std::size_t>(end - p) >= record_copy_bytes) {
            const column_masks window = classify_columns(p);
            std::size_t length;
            if (const char* next = line_end(p, end, window.line_feeds, &length)) {
                if (!buffers.room_for_a_line(room)) {
                    p = nullptr;
                    break;
                }
                const unsigned own =
                    length < record_columns ? static_cast<unsigned>(length) : record_columns;
                bool negative, verbatim;
                const std::size_t line =
                    format_record(p, window, own, buffers.next, &negative, &verbatim);
                buffers.put(negative, line);
                if (verbatim) {
                    run = output_form_run;
                } else if (length >= record_columns) {
                    run = placed_run;
                }
                p = next;
                continue;
            }
        }
        p = format_pieces_here(p, end, buffers, room);
        if (p == nullptr) break;
    }
    buffers.hand_back(room);
    return p != nullptr;
}

const char* find_byte_here(const char* from, const char* end, char value) {
    return find_byte(from, end, value);
}

std::size_t format_piece_here(const piece& p, char* const destination[2], bool* negative) {
    return format_piece(p, destination, negative);
}

column_masks classify_columns_here(const char* columns) {
    return classify_columns(columns);
}

std::size_t write_placed_line_here(const char* columns, const column_masks& masks, char* out) {
    return write_placed_line(columns, masks, out);
}

std::size_t write_decimal_field_here(const char* text, int decimals, int width, char* out) {
    return write_decimal_field(text, decimals, width, out);
}

double scan_field_fast_here(const char* text) {
    return scan_field_fast(text);
}

}  // namespace

constexpr record_kernel_kind kind_here = record_kernel_kind::TERVALEN_KERNEL_NAME;

constinit const record_kernel kernel_here = {kind_here,
                                             record_kernel_names[static_cast<int>(kind_here)],
                                             placed_line::placement_kind,
                                             format_chunk_here,
                                             find_byte_here,
                                             format_piece_here,
                                             classify_columns_here,
                                             write_placed_line_here,
                                             write_decimal_field_here,
                                             scan_field_fast_here};

}  // namespace TERVALEN_ISA_NAMESPACE
