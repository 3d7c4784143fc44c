// The record kernels this processor runs, for the tests that check each of
// them, and a scoped choice of the kernel format_chunk runs.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "lines/record_kernel.h"
#include "runnable_kernels.h"

// A test run once per kernel:
//     INSTANTIATE_TEST_SUITE_P(, Suite, kernels_here, kernel_name);
inline const auto kernels_here = testing::ValuesIn(runnable_record_kernels());
inline std::string kernel_name(const testing::TestParamInfo<const record_kernel*>& info) {
    return info.param->name;
}

// The kernel format_chunk runs for the rest of the scope, and the one it ran
// before afterwards, however the scope ends: a failed ASSERT returns early,
// and the tests after it must not run on the kernel it left behind.
class record_kernel_choice {
  public:
    explicit record_kernel_choice(const record_kernel& kernel) : previous_(active_record_kernel()) {
        use_record_kernel(kernel);
    }
    ~record_kernel_choice() { use_record_kernel(previous_); }
    record_kernel_choice(const record_kernel_choice&) = delete;
    record_kernel_choice& operator=(const record_kernel_choice&) = delete;

  private:
    const record_kernel& previous_;
};

// Test names and messages show a kernel by its name.
inline void PrintTo(const record_kernel* kernel, std::ostream* os) {
    *os << kernel->name;
}
