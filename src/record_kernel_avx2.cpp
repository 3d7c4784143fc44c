// The record kernel for x86-64 processors with AVX2, BMI1 and BMI2, built
// with -mavx2 -mbmi -mbmi2; run only where the processor has them.
#include "record_kernel_body.h"

static_assert(TERVALEN_SIMD_AVX2 && !TERVALEN_SIMD_AVX512, "built with the AVX2 flags");

extern const record_kernel avx2_record_kernel = kernel_built_here(record_kernel_kind::avx2, "avx2");
