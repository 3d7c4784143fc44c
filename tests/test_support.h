// Small helpers shared by the tests.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Long randomised runs are opt-in: TERVALEN_LONG_TESTS=1 (any value but 0)
// multiplies the number of generated cases of every property test by 30.
inline long long test_iterations(long long normal) {
    const char* env = std::getenv("TERVALEN_LONG_TESTS");
    return env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0 ? normal * 30 : normal;
}

inline std::uint64_t bits_of(double x) {
    return std::bit_cast<std::uint64_t>(x);
}
