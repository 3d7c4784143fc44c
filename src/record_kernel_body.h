// The record kernel, written once: the record loop with the classifier, the
// routing and the line writers inlined into it.  Each record_kernel_NAME.cpp
// includes this file alone, compiled with the flags the kernel list gives
// kernel NAME (src/record_kernels.txt), which CMake names in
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

#include "byte_search.h"
#include "column_masks.h"
#include "decimal_field.h"
#include "output_line.h"
#include "placed_line.h"
#include "record_kernel.h"
#include "records_in_place.h"
#include "scan_field.h"
#include "simd.h"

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

// The record loop: each record's line put in the buffer its key routes it
// to, room made when either buffer may not hold another line.
bool format_chunk_here(const char* begin, const char* end, line_room& room) {
    // The buffer positions are kept in locals rather than in `room`: the
    // lines are stored through char pointers, which may alias anything, so
    // fields of `room` would be loaded again for every record.
    char* next[2] = {room.next[0], room.next[1]};
    char* last_start[2] = {room.last_start[0], room.last_start[1]};
    std::int64_t records[2] = {0, 0};
    bool stopped = false;
    const auto put_line = [&](auto&& format) {
        if (stopped) return;
        if (next[0] > last_start[0] || next[1] > last_start[1]) {
            room.next[0] = next[0];
            room.next[1] = next[1];
            stopped = !room.make_room(room, room.context);
            next[0] = room.next[0];
            next[1] = room.next[1];
            last_start[0] = room.last_start[0];
            last_start[1] = room.last_start[1];
            if (stopped) return;
        }
        bool negative;
        const std::size_t length = format(next, &negative);
        next[negative] += length;
        ++records[negative];
    };
    for_each_record(
        begin, end,
        [&](const char* columns, const column_masks& masks) {
            put_line([&](char* const destination[2], bool* negative) {
                return format_record(columns, masks, destination, negative);
            });
        },
        [&](const piece& p) {
            put_line([&](char* const destination[2], bool* negative) {
                return format_piece(p, destination, negative);
            });
        });
    room.next[0] = next[0];
    room.next[1] = next[1];
    room.records[0] += records[0];
    room.records[1] += records[1];
    return !stopped;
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
