// The first byte of one value in a run of bytes: the searches made over
// every byte of a source, for the end mark as it is read and for the line
// end of a record followed by a long other text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/byte_vectors.h"
#include "simd/simd.h"

inline namespace TERVALEN_ISA_NAMESPACE {

// The first byte equal to `value` in [from, end), or nullptr: memchr's
// answer, which is the reference.  With vector instructions, blocks without
// it are passed over first, the compares of a block folded into one test;
// the block that holds the byte, and the last bytes, are left to memchr.
// So the search does not rest on the C library's, which is not vectorised
// everywhere.  Instructions a byte over long runs, under callgrind and qemu,
// against the GNU C library's memchr for the same instructions:
//   AVX2, blocks of 128 bytes  0.12   memchr 0.12
//   SSE2, blocks of 128 bytes  0.26   memchr 0.28
//   NEON, blocks of 128 bytes  0.17   memchr 0.4
// (NEON folds a block's compares into one 64-bit word by a narrowing
// shift by four of its byte pairs, zero exactly when no byte matched.)
[[nodiscard]] inline const char* find_byte(const char* from, const char* end, char value) {
    if constexpr (bytes::search_block > 0) {
        const bytes::search_value wanted = bytes::splat_for_search(value);
        while (end - from >= bytes::search_block && !bytes::block_holds(from, wanted)) {
            from += bytes::search_block;
        }
    }
    return static_cast<const char*>(
        std::memchr(from, static_cast<unsigned char>(value), static_cast<std::size_t>(end - from)));
}

}  // namespace TERVALEN_ISA_NAMESPACE
