// The record kernel for every x86-64 processor: SSE2, built with -msse2.
#include "record_kernel_body.h"

static_assert(TERVALEN_SIMD_SSE2 && !TERVALEN_SIMD_AVX2, "built with the SSE2 flags only");

extern const record_kernel sse2_record_kernel = kernel_built_here(record_kernel_kind::sse2, "sse2");
