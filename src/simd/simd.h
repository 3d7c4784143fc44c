// The one family of macros that gates vector instructions.  Each follows the
// compiler's own predefined macros, so that one source compiled with other
// flags gives another record kernel (record_kernel_body.h):
//   TERVALEN_SIMD_SSE2    SSE2, the baseline of every x86-64 processor.
//   TERVALEN_SIMD_SSSE3   byte shuffles (pshufb), in the AVX2 and AVX-512 kernels.
//   TERVALEN_SIMD_AVX2    AVX2 with BMI1 and BMI2 (-mavx2 -mbmi -mbmi2).
//   TERVALEN_SIMD_AVX512  AVX-512 F, BW, VL and VBMI on top of those.
//   TERVALEN_SIMD_NEON    Advanced SIMD (NEON), the baseline of every aarch64
//                         processor: 16-byte compares and table lookups.
// Without them the portable C++ paths are used.  A source that defines
// TERVALEN_PORTABLE_ONLY before its first include gets none of them, for the
// portable kernel on a processor that has them.
//
// TERVALEN_SIMD_ANY says whether any of them is on: the portable kernel
// asserts that none is.
//
// Which record kernels a build holds is the kernel list's
// (src/lines/record_kernels.txt), as CMake writes it into record_kernel_list.h for
// the architecture it builds for; here that architecture is held to the
// compiler's own target, so a build never holds the kernels of another.  The
// program is built for 64-bit targets only: x86-64 and aarch64, and others
// with the portable kernel alone.
#pragma once

#include <bit>

#include "record_kernel_list.h"

#if defined(__x86_64__)
static_assert(TERVALEN_BUILT_FOR == TERVALEN_ARCHITECTURE_X86_64,
              "the kernel list's architecture is the compiler's: x86-64");
#elif defined(__aarch64__)
static_assert(TERVALEN_BUILT_FOR == TERVALEN_ARCHITECTURE_AARCH64,
              "the kernel list's architecture is the compiler's: aarch64");
#else
static_assert(TERVALEN_BUILT_FOR == TERVALEN_ARCHITECTURE_OTHER,
              "the kernel list's architecture is the compiler's: neither x86-64 nor aarch64");
#endif

// Words and vector lanes are read and written low byte first: the NEON
// column masks gather each byte's bit by its lane, the portable placement
// appends the characters of a word, and digit runs are read as words.
// (__aarch64__ also covers big-endian aarch64.)
static_assert(std::endian::native == std::endian::little, "a little-endian target");

#if defined(__SSE2__) && !defined(TERVALEN_PORTABLE_ONLY)
#define TERVALEN_SIMD_SSE2 1
#else
#define TERVALEN_SIMD_SSE2 0
#endif

#if TERVALEN_SIMD_SSE2 && defined(__AVX2__) && defined(__BMI__) && defined(__BMI2__)
#define TERVALEN_SIMD_AVX2 1
#else
#define TERVALEN_SIMD_AVX2 0
#endif

#if TERVALEN_SIMD_AVX2 && defined(__AVX512F__) && defined(__AVX512BW__) && \
    defined(__AVX512VL__) && defined(__AVX512VBMI__)
#define TERVALEN_SIMD_AVX512 1
#else
#define TERVALEN_SIMD_AVX512 0
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(TERVALEN_PORTABLE_ONLY)
#define TERVALEN_SIMD_NEON 1
#else
#define TERVALEN_SIMD_NEON 0
#endif

// The namespace of the record code compiled here.  Headers put their inline
// functions in `inline namespace TERVALEN_ISA_NAMESPACE`: callers name them
// as usual, but the copy compiled with AVX2 flags and the one compiled for
// the baseline have different symbols, so the linker never hands a caller on
// a plainer processor the copy that uses instructions it lacks.
#if TERVALEN_SIMD_AVX512
#define TERVALEN_ISA_NAMESPACE isa_avx512
#elif TERVALEN_SIMD_AVX2
#define TERVALEN_ISA_NAMESPACE isa_avx2
#elif TERVALEN_SIMD_SSE2
#define TERVALEN_ISA_NAMESPACE isa_sse2
#elif TERVALEN_SIMD_NEON
#define TERVALEN_ISA_NAMESPACE isa_neon
#else
#define TERVALEN_ISA_NAMESPACE isa_portable
#endif

#if defined(__SSSE3__) && !defined(TERVALEN_PORTABLE_ONLY)
#define TERVALEN_SIMD_SSSE3 1
#else
#define TERVALEN_SIMD_SSSE3 0
#endif

#define TERVALEN_SIMD_ANY                                                                       \
    (TERVALEN_SIMD_SSE2 || TERVALEN_SIMD_SSSE3 || TERVALEN_SIMD_AVX2 || TERVALEN_SIMD_AVX512 || \
     TERVALEN_SIMD_NEON)
