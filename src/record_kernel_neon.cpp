// The record kernel for 64-bit ARM: Advanced SIMD (NEON), which every
// aarch64 processor has, built with the compiler's baseline flags.
#include "record_kernel_body.h"

static_assert(TERVALEN_SIMD_NEON && !TERVALEN_SIMD_SSE2, "built for aarch64 with NEON");

extern const record_kernel neon_record_kernel = kernel_built_here(record_kernel_kind::neon, "neon");
