// The primitives every instruction set builds the same way from its own:
// the mask of a window's columns that pass a test, part by part, and the
// masks of several windows in the lanes of one register, one window a lane.
// Included at the end of each instruction set's header, inside its
// namespace `bytes`.
#pragma once

#include <cstdint>

inline namespace TERVALEN_ISA_NAMESPACE {
namespace bytes {

// The mask of the columns of a loaded window that pass `test`.
template <class Test>
[[gnu::always_inline]] inline std::uint64_t mask_of(const window& w, Test test) {
    std::uint64_t mask = 0;
#pragma GCC unroll unrolled_parts
    for (int i = 0; i < window_parts; ++i) {
        mask |= bits(test(part(w, i))) << (i * part_bits);
    }
    return mask;
}

inline constexpr int windows_at_once = sizeof(mask_lanes) / sizeof(std::uint64_t);

// Lane i of a register of masks, or the one mask.
template <class Lanes>
[[gnu::always_inline]] inline void set_lane(Lanes& v, int i, std::uint64_t x) {
    v[i] = x;
}
[[gnu::always_inline]] inline void set_lane(std::uint64_t& v, int, std::uint64_t x) {
    v = x;
}

// Lane i for window w[i], where the instruction set does not pair them.
template <class Test>
[[gnu::always_inline]] inline mask_lanes masks_in_lanes_one_by_one(const window* w, Test test) {
    mask_lanes lanes;
    for (int i = 0; i < windows_at_once; ++i) set_lane(lanes, i, mask_of(w[i], test));
    return lanes;
}

// The masks of windows_at_once windows, one a lane: paired by the
// instruction set where it can (pairs_windows_in_lanes), else one by one.
template <class Test>
[[gnu::always_inline]] inline mask_lanes test_in_lanes(const window* w, Test test) {
    if constexpr (pairs_windows_in_lanes) {
        return paired_masks_in_lanes(w, test);
    } else {
        return masks_in_lanes_one_by_one(w, test);
    }
}

}  // namespace bytes
}  // namespace TERVALEN_ISA_NAMESPACE
