// The record kernel for every x86-64 processor: SSE2.
#include "record_kernel_body.h"
