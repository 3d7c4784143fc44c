// The byte search of every kernel against memchr, its reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "kernel_choice.h"

namespace {

using FindByte = testing::TestWithParam<const record_kernel*>;

// Runs of every length up to several blocks of the widest search, from every
// start within a block, holding no byte of the value, one, or several,
// anywhere; the bytes around the run hold it too, which must not be found.
// The values are the two the tool looks for and one with the high bit set.
TEST_P(FindByte, SameAsMemchr) {
    const auto find_byte = GetParam()->find_byte;
    std::mt19937_64 rng(20);
    std::string buffer(1024, 'x');
    for (const char value : {'\n', '\x1a', '\xff'}) {
        for (int i = 0; i < 40000; ++i) {
            // Random bytes, about one in 64 of them the value.
            for (std::size_t at = 0; at < buffer.size(); at += 8) {
                std::uint64_t bits = rng();
                for (std::size_t b = 0; b < 8; ++b, bits >>= 8) {
                    buffer[at + b] = static_cast<char>(bits);
                }
            }
            for (int k = 0; k < 16; ++k) buffer[rng() % buffer.size()] = value;
            const std::size_t start = rng() % 128;
            const std::size_t length = rng() % 700;
            const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(start);
            std::replace(first, first + static_cast<std::ptrdiff_t>(length), value, '7');
            const int found = static_cast<int>(rng() % 3);
            for (int f = 0; f < found && length != 0; ++f) buffer[start + rng() % length] = value;
            const char* from = buffer.data() + start;
            ASSERT_EQ(find_byte(from, from + length, value),
                      std::memchr(from, static_cast<unsigned char>(value), length))
                << "value " << int{value} << ", start " << start << ", length " << length;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, FindByte, kernels_here, kernel_name);

}  // namespace
