// The portable record kernel: plain C++ with no vector code of its own, on
// every processor, and the one TERVALEN_KERNEL=portable asks for.
#define TERVALEN_PORTABLE_ONLY
#include "lines/record_kernel_body.h"

static_assert(!TERVALEN_SIMD_ANY, "the portable kernel uses no vector code of its own");
