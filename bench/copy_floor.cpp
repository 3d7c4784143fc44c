// The I/O floor of a split: reads a file in 1 MiB blocks and writes the same
// bytes, block by block in turn, to two files, parsing nothing.
//
//     copy_floor SOURCE PREFIX
//
// writes PREFIX"Pos.txt" and PREFIX"Neg.txt" like the tool does.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "text_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy_floor SOURCE PREFIX\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    const std::string prefix = argv[2];
    const int out[2] = {open((prefix + "Pos.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
                        open((prefix + "Neg.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)};
    if (in < 0 || out[0] < 0 || out[1] < 0) return 1;
    std::vector<char> block(1 << 20);
    for (int turn = 0;; turn ^= 1) {
        const ssize_t got = read(in, block.data(), block.size());
        if (got < 0) return 1;
        if (got == 0) break;
        if (!write_all(out[turn], block.data(), static_cast<std::size_t>(got))) return 1;
    }
    return close(out[0]) != 0 || close(out[1]) != 0 || close(in) != 0;
}
