// The record kernel for x86-64 processors with AVX2, BMI1 and BMI2; run only
// where the processor has them.
#include "lines/record_kernel_body.h"
