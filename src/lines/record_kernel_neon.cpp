// The record kernel for 64-bit ARM: Advanced SIMD (NEON), which every
// aarch64 processor has, built with the compiler's baseline flags.
#include "lines/record_kernel_body.h"
