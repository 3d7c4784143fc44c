#include "record_kernel.h"

#include "output_line.h"
#include "records_in_place.h"

bool format_chunk(const char* begin, const char* end, line_room& room) {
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
