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
// TERVALEN_X86_KERNELS says that the build also holds the SSE2, AVX2 and
// AVX-512 kernels, each compiled with its own flags and run only on a
// processor that has its instructions; TERVALEN_ARM_KERNELS that it holds
// the NEON kernel.  The program is built for 64-bit targets only: x86-64
// and aarch64.
#pragma once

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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TERVALEN_X86_KERNELS 1
#else
#define TERVALEN_X86_KERNELS 0
#endif

#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define TERVALEN_ARM_KERNELS 1
#else
#define TERVALEN_ARM_KERNELS 0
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
