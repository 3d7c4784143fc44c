// The one family of macros that gates vector instructions.
//   TERVALEN_SIMD_SSE2  SSE2, the baseline of every x86-64 processor: used
//                       unconditionally.  The program is built for 64-bit
//                       targets only (x86-64 and aarch64).
//   TERVALEN_SIMD_AVX2  AVX2 code compiled in beside the SSE2 code and chosen
//                       at run time, only on a processor that has AVX2; the
//                       build itself still runs on any x86-64.
//   TERVALEN_SIMD_SSSE3 byte shuffles (pshufb), in code compiled for a
//                       processor that has them (-mssse3 or anything wider).
// Without them the portable C++ paths are used.
#pragma once

#if defined(__SSE2__)
#define TERVALEN_SIMD_SSE2 1
#else
#define TERVALEN_SIMD_SSE2 0
#endif

#if TERVALEN_SIMD_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TERVALEN_SIMD_AVX2 1
#else
#define TERVALEN_SIMD_AVX2 0
#endif

#if defined(__SSSE3__)
#define TERVALEN_SIMD_SSSE3 1
#else
#define TERVALEN_SIMD_SSSE3 0
#endif
