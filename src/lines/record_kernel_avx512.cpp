// The record kernel for x86-64 processors with AVX-512 F, BW, VL and VBMI on
// top of the AVX2 kernel's instructions; run only where the processor has
// them and the system keeps their registers.
#include "lines/record_kernel_body.h"
