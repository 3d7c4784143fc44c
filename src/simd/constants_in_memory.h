// A constant read from memory where it is used.
#pragma once

// The object `constants` refers to, its value hidden from the compiler, so
// that its members are read from memory where they are used: as operands of
// the instructions that use them on x86-64, by one load each on aarch64.
// Told the values, the compiler builds each 64-bit or vector constant from
// immediates at every use in a loop that needs many of them, one to four
// instructions apiece.
template <class T>
[[gnu::always_inline]] inline const T& constants_in_memory(const T& constants) {
    const T* p = &constants;
    asm("" : "+r"(p));
    return *p;
}
