// Counts the instructions and the mispredicted branches of a run of an
// aarch64 program under qemu-user, from the log that
//
//     qemu-aarch64 -singlestep -d in_asm,exec,nochain -D LOG PROGRAM ...
//
// writes: one "IN:" block with the disassembly of each instruction the
// first time it runs, and one "Trace" line each time it runs, naming the
// virtual processor (one per thread) and the instruction's address.
//
//     branch_trace < LOG
//
// prints "INSTRUCTIONS CONDITIONAL MISPREDICTED INDIRECT MISPREDICTED".  The
// branches are judged by a simulated predictor, the model the x86-64 counts
// take from callgrind's --branch-sim=yes, so that both sides count alike:
//   - a conditional branch (b.cond, cbz, cbnz, tbz, tbnz) is predicted by a
//     two-bit saturating counter, one of 2^14, chosen by the last seven
//     outcomes of conditional branches and seven bits of the branch's
//     address; taken when its next instruction is not the one after it;
//   - an indirect jump or call (br, blr) is predicted to go where it went
//     the last time, from a table of 512 targets chosen by address bits;
//     returns are not counted.
// One predictor serves all threads, as when their instructions are run one
// after another; each thread's instructions follow on in its own order.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

enum class kind : unsigned char { other, conditional, indirect };

kind kind_of(const char* mnemonic) {
    static const char* const conditional[] = {"cbz", "cbnz", "tbz", "tbnz"};
    if (std::strncmp(mnemonic, "b.", 2) == 0) return kind::conditional;
    for (const char* c : conditional) {
        if (std::strcmp(mnemonic, c) == 0) return kind::conditional;
    }
    if (std::strcmp(mnemonic, "br") == 0 || std::strcmp(mnemonic, "blr") == 0) {
        return kind::indirect;
    }
    return kind::other;
}

struct predictor {
    static constexpr unsigned history_bits = 7, address_bits = 7, target_bits = 9;
    unsigned char counters[1u << (history_bits + address_bits)] = {};
    std::uint64_t targets[1u << target_bits] = {};
    unsigned history = 0;
    std::uint64_t conditional = 0, conditional_missed = 0, indirect = 0, indirect_missed = 0;

    void conditional_branch(std::uint64_t address, bool taken) {
        const unsigned index = (history & ((1u << history_bits) - 1)) << address_bits |
                               (static_cast<unsigned>(address >> 2) & ((1u << address_bits) - 1));
        unsigned char& c = counters[index];
        ++conditional;
        conditional_missed += (c >= 2) != taken;
        if (taken && c < 3) ++c;
        if (!taken && c > 0) --c;
        history = history << 1 | (taken ? 1u : 0u);
    }
    void indirect_branch(std::uint64_t address, std::uint64_t target) {
        std::uint64_t& t = targets[(address >> 2) & ((1u << target_bits) - 1)];
        ++indirect;
        indirect_missed += t != target;
        t = target;
    }
};

}  // namespace

int main() {
    std::unordered_map<std::uint64_t, kind> kinds;  // by address, from the IN: blocks
    std::map<unsigned, std::uint64_t> last;         // each processor's last address
    predictor p;
    std::uint64_t instructions = 0;
    std::vector<char> line(1 << 16);
    bool in_block = false;
    while (std::fgets(line.data(), static_cast<int>(line.size()), stdin) != nullptr) {
        const char* s = line.data();
        if (std::strncmp(s, "Trace ", 6) == 0) {
            // Trace CPU: HOST [TB-FLAGS/ADDRESS/...]
            unsigned cpu = 0;
            unsigned long long address = 0;
            const char* bracket = std::strchr(s, '[');
            const char* slash = bracket != nullptr ? std::strchr(bracket, '/') : nullptr;
            if (std::sscanf(s + 6, "%u", &cpu) != 1 || slash == nullptr ||
                std::sscanf(slash + 1, "%llx", &address) != 1) {
                std::fprintf(stderr, "branch_trace: unreadable line: %s", s);
                return 1;
            }
            ++instructions;
            const auto before = last.find(cpu);
            if (before != last.end()) {
                const auto k = kinds.find(before->second);
                if (k != kinds.end() && k->second == kind::conditional) {
                    p.conditional_branch(before->second, address != before->second + 4);
                } else if (k != kinds.end() && k->second == kind::indirect) {
                    p.indirect_branch(before->second, address);
                }
            }
            last[cpu] = address;
            in_block = false;
        } else if (std::strncmp(s, "IN:", 3) == 0) {
            in_block = true;
        } else if (in_block && std::strncmp(s, "0x", 2) == 0) {
            // 0xADDRESS:  ENCODING  MNEMONIC OPERANDS
            unsigned long long address = 0;
            char mnemonic[32] = {};
            if (std::sscanf(s, "%llx: %*x %31s", &address, mnemonic) == 2) {
                kinds[address] = kind_of(mnemonic);
            }
        }
    }
    if (instructions == 0) {
        std::fprintf(stderr, "branch_trace: no instruction in the log\n");
        return 1;
    }
    std::printf("%llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(instructions),
                static_cast<unsigned long long>(p.conditional),
                static_cast<unsigned long long>(p.conditional_missed),
                static_cast<unsigned long long>(p.indirect),
                static_cast<unsigned long long>(p.indirect_missed));
    return 0;
}
