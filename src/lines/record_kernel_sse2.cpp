// The record kernel for every x86-64 processor: SSE2.
#include "lines/record_kernel_body.h"
