// The record kernel for x86-64 processors with AVX-512 F, BW, VL and VBMI on
// top of the AVX2 kernel's instructions, built with their flags; run only
// where the processor has them and the system keeps their registers.
#include "record_kernel_body.h"

static_assert(TERVALEN_SIMD_AVX512, "built with the AVX-512 flags");

extern const record_kernel avx512_record_kernel =
    kernel_built_here(record_kernel_kind::avx512, "avx512");
