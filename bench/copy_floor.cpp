// The I/O floor of a split: reads a file in 1 MiB blocks and writes the same
// bytes, block by block in turn, to two files, parsing nothing.
//
//     copy_floor SOURCE PREFIX
//
// writes PREFIX"Pos.txt" and PREFIX"Neg.txt" like the tool does.

#include <cstdio>
#include <string>
#include <vector>

#include "system.h"
#include "text_writer.h"

int main(int argc, char** argv) {
    prepare_process();
    const std::vector<std::string> args = program_arguments(argc, argv);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: copy_floor SOURCE PREFIX\n");
        return 2;
    }
    const int in = open_source_file(args[0]);
    const int out[2] = {open_output_file(args[1] + "Pos.txt"),
                        open_output_file(args[1] + "Neg.txt")};
    if (in < 0 || out[0] < 0 || out[1] < 0) return 1;
    std::vector<char> block(1 << 20);
    for (int turn = 0;; turn ^= 1) {
        const long got = read_some(in, block.data(), block.size());
        if (got < 0) return 1;
        if (got == 0) break;
        if (!write_all(out[turn], block.data(), static_cast<std::size_t>(got))) return 1;
    }
    const bool closed = close_file(out[0]) && close_file(out[1]);
    return closed && close_file(in) ? 0 : 1;
}
