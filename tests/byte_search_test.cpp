// The byte search against memchr, its reference.
#include "byte_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>

namespace {

// Runs of every length up to several blocks, from every start within a
// block, holding no byte of the value, one, or several, anywhere; the bytes
// around the run hold it too, which must not be found.  The values are the
// two the tool looks for and one with the high bit set.
TEST(FindByte, SameAsMemchr) {
    std::mt19937_64 rng(20);
    std::string buffer(1024, 'x');
    for (const char value : {'\n', '\x1a', '\xff'}) {
        for (int i = 0; i < 40000; ++i) {
            for (char& c : buffer) c = rng() % 64 == 0 ? value : static_cast<char>(rng());
            const std::size_t start = rng() % 64;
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

}  // namespace
