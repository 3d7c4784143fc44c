// The primitives the record code is written over, one header per
// instruction set: a record window of 64 bytes loaded in parts, tests of
// its bytes (equal to, within, above a byte) that mark the bytes passing
// them, the marks of a part turned into one bit per byte, several windows'
// masks in the lanes of one register, a test of a 128-byte block for one
// byte value, and a 16-byte shuffle.  column_masks.h, byte_search.h and the
// placement use them and nothing else of the processor's; this is the one
// header that picks an instruction set.
//
// Every header defines, in namespace `bytes` of the kernel's namespace:
//   window, load_window(columns)      the 64 columns at `columns`, in parts
//   window_parts, part_bits            parts a window, columns a part
//   unrolled_parts                     parts a loop over them takes at once
//   part(window, i)                    part i, columns i * part_bits on
//   equal<c>, within<lo, hi>, above<c> marks of a part's bytes: equal to c,
//                                      from lo to hi (bytes from 0x80 on
//                                      never are), greater than c (taken
//                                      signed or unsigned as the set
//                                      compares: asked of digits only)
//   bits(marks)                        bit i for byte i of the part
//   mask_lanes                         as many 64-bit masks as a register holds
//   mask_of(window, test)              the window's mask of a test
//   pairs_windows_in_lanes             whether windows share a register
//                                      (then paired_masks_in_lanes)
//   test_in_lanes(windows, test)       the masks of windows_at_once loaded
//                                      windows, one a lane (NEON narrows two
//                                      windows' marks into one register)
//   window_tests_are_cheap             whether a whole-window test is cheaper
//                                      than a few columns read one by one
//   line_feeds_in_mask                 whether a line feed among a window's
//                                      first columns is read off its mask
//                                      (else one word of them is tested)
//   search_block, splat_for_search,    the bytes a block search passes at
//   block_holds                        once (0: none), the value as it
//                                      compares and a block's test
//   has_byte_shuffle, shuffle_or       a 16-byte table shuffle
//   move_bytes                         the widest vector of plain copies
#pragma once

#include "simd/simd.h"

#if TERVALEN_SIMD_AVX512
#include "simd/avx512.h"
#elif TERVALEN_SIMD_AVX2
#include "simd/avx2.h"
#elif TERVALEN_SIMD_SSE2
#include "simd/sse2.h"
#elif TERVALEN_SIMD_NEON
#include "simd/neon.h"
#else
#include "simd/portable.h"
#endif
