// The record kernels this build holds and this processor runs, for the
// tests and fuzz targets that check each of them.
#pragma once

#include <vector>

#include "lines/record_kernel.h"

// Every kernel this build holds and this processor runs, portable first.
inline std::vector<const record_kernel*> runnable_record_kernels() {
    std::vector<const record_kernel*> kernels;
    for (record_kernel_kind kind : all_record_kernel_kinds) {
        if (const record_kernel* k = runnable_record_kernel(kind)) kernels.push_back(k);
    }
    return kernels;
}
