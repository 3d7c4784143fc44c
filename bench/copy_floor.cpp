// The I/O floor of a split: reads a file in 1 MiB blocks and writes the same
// bytes, block by block in turn, to two files, parsing nothing.
//
//     copy_floor [--pipelined] SOURCE PREFIX
//
// writes PREFIX"Pos.txt" and PREFIX"Neg.txt" like the tool does.  Alone, one
// thread reads a block and then writes it.  With --pipelined, as the tool
// reads and writes on threads of their own, one thread reads the blocks into
// a ring of four and another writes them as they come, so that reading and
// writing overlap: the floor for a tool that overlaps them too.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/text_writer.h"
#include "system/system.h"

namespace {

constexpr std::size_t block_bytes = 1 << 20;

bool copy_in_turn(int in, const int out[2]) {
    std::vector<char> block(block_bytes);
    for (int turn = 0;; turn ^= 1) {
        const long got = read_some(in, block.data(), block.size());
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(out[turn], block.data(), static_cast<std::size_t>(got))) return false;
    }
}

// Blocks handed from the reading thread to the writing one, in order.
class block_ring {
  public:
    static constexpr std::size_t blocks = 4;

    // The reader's next block, once the writer has written what it held;
    // nullptr when the writer failed.
    std::vector<char>* to_fill(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return written_ + blocks > n || failed_; });
        return failed_ ? nullptr : &block_[n % blocks];
    }
    void filled(std::size_t n, std::size_t bytes, bool last) {
        std::lock_guard lock(mutex_);
        bytes_[n % blocks] = bytes;
        filled_ = n + 1;
        ended_ = last;
        changed_.notify_all();
    }
    // The writer's next block and its length; nullptr after the last.
    std::vector<char>* to_write(std::size_t n, std::size_t* bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > n || ended_; });
        if (filled_ <= n) return nullptr;
        *bytes = bytes_[n % blocks];
        return &block_[n % blocks];
    }
    void written(std::size_t n, bool ok) {
        std::lock_guard lock(mutex_);
        written_ = n + 1;
        failed_ = failed_ || !ok;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> block_[blocks] = {
        std::vector<char>(block_bytes), std::vector<char>(block_bytes),
        std::vector<char>(block_bytes), std::vector<char>(block_bytes)};
    std::size_t bytes_[blocks] = {};
    std::size_t filled_ = 0, written_ = 0;
    bool ended_ = false, failed_ = false;
};

bool copy_pipelined(int in, const int out[2]) {
    block_ring ring;
    bool wrote = true;
    std::thread writer([&] {
        std::size_t bytes;
        for (std::size_t n = 0; std::vector<char>* block = ring.to_write(n, &bytes); ++n) {
            const bool ok = write_all(out[n % 2], block->data(), bytes);
            ring.written(n, ok);
            if (!ok) {
                wrote = false;
                return;
            }
        }
    });
    bool read = true;
    for (std::size_t n = 0;; ++n) {
        std::vector<char>* block = ring.to_fill(n);
        if (block == nullptr) break;
        std::size_t bytes = 0;
        long got = 1;
        while (bytes < block->size() &&
               (got = read_some(in, block->data() + bytes, block->size() - bytes)) > 0) {
            bytes += static_cast<std::size_t>(got);
        }
        read = got >= 0;
        const bool last = got <= 0;
        if (bytes != 0 || last) ring.filled(n, bytes, last);
        if (last) break;
    }
    writer.join();
    return read && wrote;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    std::vector<std::string> args = program_arguments(argc, argv);
    const bool pipelined = !args.empty() && args[0] == "--pipelined";
    if (pipelined) args.erase(args.begin());
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: copy_floor [--pipelined] SOURCE PREFIX\n");
        return 2;
    }
    const int in = open_source_file(args[0]);
    const int out[2] = {open_output_file(args[1] + "Pos.txt"),
                        open_output_file(args[1] + "Neg.txt")};
    if (in < 0 || out[0] < 0 || out[1] < 0) return 1;
    const bool copied = pipelined ? copy_pipelined(in, out) : copy_in_turn(in, out);
    const bool closed = close_file(out[0]) && close_file(out[1]);
    return copied && closed && close_file(in) ? 0 : 1;
}
