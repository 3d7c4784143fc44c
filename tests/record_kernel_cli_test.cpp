// TERVALEN_KERNEL as a user sets it: every kernel this processor runs writes
// the same bytes as the default one; a name the tool cannot use stops it with
// exit status 2 and a reason on standard error, before any file is touched.

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "field_texts.h"
#include "kernel_choice.h"
#include "tool_process.h"

namespace {

using namespace tool_process;
using KernelCli = TempDirTest;

// TERVALEN_KERNEL set to `value` (unset for nullptr) for the tool the test
// starts, as before the scope ends.
class kernel_variable {
  public:
    explicit kernel_variable(const char* value) {
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        set(value);
    }
    ~kernel_variable() { set(had_ ? saved_.c_str() : nullptr); }
    kernel_variable(const kernel_variable&) = delete;
    kernel_variable& operator=(const kernel_variable&) = delete;

  private:
    static constexpr const char* name = "TERVALEN_KERNEL";
    static void set(const char* value) {
        if (value != nullptr) {
            ASSERT_EQ(setenv(name, value, 1), 0);
        } else {
            ASSERT_EQ(unsetenv(name), 0);
        }
    }
    std::string saved_;
    bool had_ = false;
};

// Records of every field family, lines of every length around the record's
// columns and the piece limit, both line ends, no end mark: over 2 MiB, so that the run
// formats several chunks.
std::string varied_source() {
    std::mt19937_64 rng(14);
    std::string source;
    for (int i = 0; source.size() < (std::size_t{5} << 19); ++i) {
        std::string line = std::to_string(100000 + i % 900000);
        for (int f = 0; f < 5; ++f) line += field_texts::any_field(rng);
        const int shape = field_texts::pick(rng, 20);
        if (shape == 0) line.resize(static_cast<std::size_t>(field_texts::pick(rng, 70)));
        if (shape == 1) line.append(static_cast<std::size_t>(field_texts::pick(rng, 3000)), '7');
        source += line;
        source += field_texts::pick(rng, 2) != 0 ? "\r\n" : "\n";
    }
    // The end mark 0x1A would end the source there.
    for (char& c : source) c = c == '\x1a' ? '#' : c;
    return source;
}

TEST_F(KernelCli, EveryKernelWritesTheSameBytes) {
    const std::string source = varied_source();
    write_file(dir / "in.txt", source);
    const run_result plain = [&] {
        const kernel_variable unset(nullptr);
        return run_tool(dir, {"in.txt", "default"});
    }();
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string positive = read_file(dir / "defaultPos.txt");
    const std::string negative = read_file(dir / "defaultNeg.txt");
    ASSERT_GT(positive.size(), source.size() / 4);
    ASSERT_GT(negative.size(), source.size() / 8);
    for (const record_kernel* kernel : runnable_record_kernels()) {
        SCOPED_TRACE(kernel->name);
        const kernel_variable chosen(kernel->name);
        const std::string prefix = std::string("k_") + kernel->name;
        const run_result r = run_tool(dir, {"in.txt", prefix});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, plain.out);
        EXPECT_TRUE(read_file(dir / (prefix + "Pos.txt")) == positive);
        EXPECT_TRUE(read_file(dir / (prefix + "Neg.txt")) == negative);
    }
}

// An unknown name, and each kernel this processor cannot run: exit status
// 2, the reason on standard error, nothing on standard output, and the
// files as they were, an existing output included.
TEST_F(KernelCli, RefusedKernelTouchesNoFile) {
    std::vector<std::string> refused = {"avx9", "Portable"};
    for (const char* name : {"sse2", "avx2", "avx512", "neon"}) {
        bool runs = false;
        for (const record_kernel* k : runnable_record_kernels())
            runs |= name == std::string(k->name);
        if (!runs) refused.push_back(name);
    }
    if (refused.size() == 2) std::printf("this processor runs every kernel\n");
    write_file(dir / "in.txt", "000001      1.00      2.00     3.000     4.000     5.000\r\n");
    write_file(dir / "outPos.txt", "kept\n");
    const auto before = files();
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        const kernel_variable chosen(name.c_str());
        const run_result r = run_tool(dir, {"in.txt", "out"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("tervalen: TERVALEN_KERNEL=" + name + ": ", 0), 0u) << r.err;
        EXPECT_EQ(files(), before);
    }
}

// The second line of `tervalen --version` names the kernel the tool runs,
// the default or the one TERVALEN_KERNEL names, and every kernel this
// processor runs; a name the tool cannot use is refused there as in a run.
TEST_F(KernelCli, VersionNamesTheKernelInUse) {
    const std::vector<const record_kernel*> kernels = runnable_record_kernels();
    std::string runs;
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        runs += i == 0 ? "" : i + 1 == kernels.size() ? " and " : ", ";
        runs += kernels[i]->name;
    }
    const auto second_line = [](const std::string& out) {
        const std::size_t start = out.find("\r\n") + 2;
        return out.substr(start, out.find("\r\n", start) - start);
    };
    const std::string default_name = [] {
        const record_kernel_choice restore(active_record_kernel());
        EXPECT_EQ(choose_record_kernel(""), "");
        return std::string(active_record_kernel().name);
    }();
    struct version_case {
        const char* variable;
        std::string kernel;
    };
    std::vector<version_case> cases = {{nullptr, default_name}, {"", default_name}};
    for (const record_kernel* k : kernels) cases.push_back({k->name, k->name});
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.variable == nullptr ? "unset" : c.variable);
        const kernel_variable chosen(c.variable);
        const run_result r = run_tool(dir, {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("tervalen ", 0), 0u) << r.out;
        EXPECT_EQ(second_line(r.out),
                  "kernel: " + c.kernel + " (this processor runs " + runs + ")");
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    }
    const kernel_variable unknown("avx9");
    const run_result r = run_tool(dir, {"--version"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tervalen: TERVALEN_KERNEL=avx9: no such kernel", 0), 0u) << r.err;
}

}  // namespace
