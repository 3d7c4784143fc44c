// The choice of the record kernel: by default the widest this processor
// runs of those the kernel list makes a default, or the one TERVALEN_KERNEL
// names; a name it cannot use changes nothing and says why.
#include "lines/record_kernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel_choice.h"
#include "text/name_text.h"

namespace {

// Whether the kernel list lets a run take this kernel unasked.
bool listed_as_a_default(record_kernel_kind kind) {
#define TERVALEN_KERNEL_BY_DEFAULT(name, by_default) \
    if (kind == record_kernel_kind::name) return by_default;
    TERVALEN_EACH_LISTED_KERNEL(TERVALEN_KERNEL_BY_DEFAULT)
#undef TERVALEN_KERNEL_BY_DEFAULT
    return false;
}

TEST(RecordKernel, PortableRunsEverywhereAndTheWidestListedDefaultIsTheDefault) {
    ASSERT_NE(runnable_record_kernel(record_kernel_kind::portable), nullptr);
    const record_kernel_choice restore(active_record_kernel());
    use_record_kernel(*runnable_record_kernel(record_kernel_kind::portable));
    EXPECT_EQ(choose_record_kernel(""), "");
    const record_kernel* widest = nullptr;
    for (const record_kernel* k : runnable_record_kernels()) {
        if (listed_as_a_default(k->kind)) widest = k;
    }
    EXPECT_EQ(&active_record_kernel(), widest);
}

// The kernel the records run on in this process is the one TERVALEN_KERNEL
// names, as for the tool: so a test run with the variable set checks that
// kernel.  A value the kernel choice refuses fails here, rather than
// leaving the default kernel to be tested under another's name.
TEST(RecordKernel, TheEnvironmentChoosesTheKernelOfThisProcess) {
    const char* named = std::getenv("TERVALEN_KERNEL");
    EXPECT_EQ(record_kernel_refusal(), "");
    const std::string expected = named != nullptr && *named != '\0' ? named : [] {
        const record_kernel_choice restore(active_record_kernel());
        EXPECT_EQ(choose_record_kernel(""), "");
        return std::string(active_record_kernel().name);
    }();
    EXPECT_EQ(active_record_kernel().name, expected);
}

TEST(RecordKernel, EachRunnableKernelIsChosenByItsName) {
    const record_kernel_choice restore(active_record_kernel());
    for (const record_kernel* kernel : runnable_record_kernels()) {
        EXPECT_EQ(choose_record_kernel(kernel->name), "") << kernel->name;
        EXPECT_EQ(&active_record_kernel(), kernel) << kernel->name;
        EXPECT_EQ(runnable_record_kernel(kernel->kind), kernel) << kernel->name;
    }
}

// A name this build does not know, or a kernel this processor cannot run,
// leaves the kernel as it was and gives a reason naming the variable.
TEST(RecordKernel, RefusedNamesChangeNothing) {
    const record_kernel_choice restore(active_record_kernel());
    const record_kernel& before = active_record_kernel();
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"avx9", "no such kernel; the kernels of this build are portable"},
        {"AVX2", "no such kernel"},
        {"avx2 ", "no such kernel"},
        {"portable,avx2", "no such kernel"},
    };
    for (const auto& r : refused) {
        const std::string why = choose_record_kernel(r.name);
        EXPECT_EQ(why.rfind("TERVALEN_KERNEL=" + name_for_console(r.name) + ": " + r.reason, 0), 0u)
            << why;
        EXPECT_EQ(&active_record_kernel(), &before) << r.name;
    }
    for (const record_kernel_kind kind : all_record_kernel_kinds) {
        if (runnable_record_kernel(kind) != nullptr) continue;
        const char* name = record_kernel_names[static_cast<int>(kind)];
        EXPECT_NE(choose_record_kernel(name), "") << name;
        EXPECT_EQ(&active_record_kernel(), &before) << name;
    }
}

}  // namespace
