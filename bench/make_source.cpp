// Writes a deterministic source of typical records to standard output:
//
//     make_source BYTES [SEED]
//
// Records are 56 columns plus CR LF: a sequence number, then five
// right-aligned fields with two or three decimals, about 40% of key fields
// negative and about one field in fifty blank.  Stops at the first record
// that would pass BYTES.  Prints "records positive negative" to standard
// error, so that a run's summary can be checked against it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint64_t state;

// xorshift64*: fast, deterministic and good enough for test data.
std::uint64_t next_random() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

// A field of ten columns: a value with `decimals` decimals, right-aligned;
// `negative` forces the sign.  Returns whether the written value is below 0.
bool put_field(char* out, int decimals, int sign) {
    std::memset(out, ' ', 10);
    const std::uint64_t r = next_random();
    if (r % 50 == 0) return false;  // blank field
    const bool negative = sign < 0 || (sign == 0 && r % 5 == 0);
    std::uint64_t magnitude = (r >> 8) % (decimals == 2 ? 1000000 : 10000000);
    if (magnitude == 0) magnitude = 1;
    char digits[24];
    int n = 0;
    for (int d = 0; d < decimals; ++d) {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    digits[n++] = '.';
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[n++] = '-';
    for (int i = 0; i < n; ++i) out[9 - i] = digits[i];
    return negative;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_source BYTES [SEED]\n");
        return 2;
    }
    const std::uint64_t limit = std::strtoull(argv[1], nullptr, 10);
    state = argc > 2 ? std::strtoull(argv[2], nullptr, 10) | 1 : 0x9E3779B97F4A7C15ULL;

    constexpr std::size_t line_bytes = 58;
    static char block[line_bytes * 16384];
    std::uint64_t written = 0, records = 0, negative = 0;
    std::size_t used = 0;
    while (written + line_bytes <= limit) {
        char* line = block + used;
        std::snprintf(line, 7, "%06llu", static_cast<unsigned long long>(records % 1000000));
        put_field(line + 6, 2, 0);
        put_field(line + 16, 2, 0);
        const bool key_negative = put_field(line + 26, 3, next_random() % 5 < 2 ? -1 : 1);
        put_field(line + 36, 3, 0);
        put_field(line + 46, 3, 0);
        line[56] = '\r';
        line[57] = '\n';
        used += line_bytes;
        written += line_bytes;
        ++records;
        negative += key_negative;
        if (used == sizeof block) {
            if (write(STDOUT_FILENO, block, used) != static_cast<ssize_t>(used)) return 1;
            used = 0;
        }
    }
    if (used != 0 && write(STDOUT_FILENO, block, used) != static_cast<ssize_t>(used)) return 1;
    std::fprintf(stderr, "%llu %llu %llu\n", static_cast<unsigned long long>(records),
                 static_cast<unsigned long long>(records - negative),
                 static_cast<unsigned long long>(negative));
    return 0;
}
