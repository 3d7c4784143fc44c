#include "column_masks.h"

#include <atomic>
#include <cstring>

#include "simd.h"

#if TERVALEN_SIMD_SSE2
#include <emmintrin.h>
#endif
#if TERVALEN_SIMD_AVX2
#include <immintrin.h>
#endif

// Three classifiers, one result: the portable loop, SSE2 on 16 columns at a
// time, AVX2 on 32.  The comparisons are signed in all three, so bytes from
// 0x80 on are below '0' and never digits.

namespace {

column_masks classify_portable(const char* columns) {
    column_masks m{};
    for (unsigned c = 0; c < record_window; ++c) {
        const signed char ch = static_cast<signed char>(columns[c]);
        const std::uint64_t bit = std::uint64_t{1} << c;
        if (ch >= '0' && ch <= '9') m.digits |= bit;
        if (ch == '0') m.zeros |= bit;
        if (ch == '.') m.separators |= bit;
        if (ch == '-') m.minus_signs |= bit;
        if (ch == ' ') m.blanks |= bit;
        if (ch == '\n') m.line_feeds |= bit;
    }
    return m;
}

#if TERVALEN_SIMD_SSE2
std::uint64_t mask_of(__m128i a, __m128i b, __m128i c, __m128i d) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
}

column_masks classify_sse2(const char* columns) {
    __m128i block[4];
    std::memcpy(block, columns, sizeof block);
    const auto masks = [&](auto test) {
        return mask_of(test(block[0]), test(block[1]), test(block[2]), test(block[3]));
    };
    const auto equal_to = [](char c) {
        return [c](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    };
    column_masks m;
    m.digits = masks([](__m128i v) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                             _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    });
    m.zeros = masks(equal_to('0'));
    m.separators = masks(equal_to('.'));
    m.minus_signs = masks(equal_to('-'));
    m.blanks = masks(equal_to(' '));
    m.line_feeds = masks(equal_to('\n'));
    return m;
}
#endif

#if TERVALEN_SIMD_AVX2
// Columns 0-31 and 32-63 of one comparison as one mask.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t mask_of(__m256i low,
                                                                         __m256i high) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32;
}

// The comparison constants, one 32-byte vector each.  They are read from
// memory as operands of the comparisons: told their bytes, the compiler
// builds each in a register from an immediate, three instructions apiece.
struct alignas(32) byte_vector {
    char byte[32];
};
constexpr byte_vector splat(char c) {
    byte_vector v{};
    for (char& b : v.byte) b = c;
    return v;
}
enum { below_digits, above_digits, zero, separator, minus, blank, line_feed, constant_count };
alignas(32) constexpr byte_vector avx2_constants[constant_count] = {
    splat('0' - 1), splat('9' + 1), splat('0'), splat('.'), splat('-'), splat(' '), splat('\n'),
};

[[gnu::target("avx2")]] column_masks classify_avx2(const char* columns) {
    __m256i low, high;
    std::memcpy(&low, columns, sizeof low);
    std::memcpy(&high, columns + sizeof low, sizeof high);
    const byte_vector* constants = avx2_constants;
    asm("" : "+r"(constants));  // hides the bytes, so they stay in memory
    const auto* k = reinterpret_cast<const __m256i*>(constants);  // aligned: one per vector
    column_masks m;
    m.digits = mask_of(_mm256_and_si256(_mm256_cmpgt_epi8(low, k[below_digits]),
                                        _mm256_cmpgt_epi8(k[above_digits], low)),
                       _mm256_and_si256(_mm256_cmpgt_epi8(high, k[below_digits]),
                                        _mm256_cmpgt_epi8(k[above_digits], high)));
    m.zeros = mask_of(_mm256_cmpeq_epi8(low, k[zero]), _mm256_cmpeq_epi8(high, k[zero]));
    m.separators =
        mask_of(_mm256_cmpeq_epi8(low, k[separator]), _mm256_cmpeq_epi8(high, k[separator]));
    m.minus_signs = mask_of(_mm256_cmpeq_epi8(low, k[minus]), _mm256_cmpeq_epi8(high, k[minus]));
    m.blanks = mask_of(_mm256_cmpeq_epi8(low, k[blank]), _mm256_cmpeq_epi8(high, k[blank]));
    m.line_feeds =
        mask_of(_mm256_cmpeq_epi8(low, k[line_feed]), _mm256_cmpeq_epi8(high, k[line_feed]));
    return m;
}
#endif

using classifier = column_masks (*)(const char*);

classifier classifier_of(column_classifier kind) {
    switch (kind) {
#if TERVALEN_SIMD_SSE2
        case column_classifier::sse2:
            return classify_sse2;
#endif
#if TERVALEN_SIMD_AVX2
        case column_classifier::avx2:
            return classify_avx2;
#endif
        default:
            return classify_portable;
    }
}

column_classifier best_classifier() {
#if TERVALEN_SIMD_AVX2
    __builtin_cpu_init();  // may run before the constructors that would call it
    if (__builtin_cpu_supports("avx2")) return column_classifier::avx2;
#endif
    return TERVALEN_SIMD_SSE2 ? column_classifier::sse2 : column_classifier::portable;
}

// Chosen once when the program starts; tests may switch it.  A relaxed
// atomic load is a plain load.
std::atomic<classifier> active{classifier_of(best_classifier())};

}  // namespace

column_masks classify_columns(const char* columns) {
    return active.load(std::memory_order_relaxed)(columns);
}

bool column_classifier_available(column_classifier kind) {
    switch (kind) {
        case column_classifier::portable:
            return true;
        case column_classifier::sse2:
            return TERVALEN_SIMD_SSE2;
        case column_classifier::avx2:
            return best_classifier() == column_classifier::avx2;
    }
    return false;
}

void use_column_classifier(column_classifier kind) {
    active.store(classifier_of(column_classifier_available(kind) ? kind : best_classifier()),
                 std::memory_order_relaxed);
}

void use_best_column_classifier() {
    active.store(classifier_of(best_classifier()), std::memory_order_relaxed);
}
