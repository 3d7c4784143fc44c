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

// 64-bit masks, read from memory where building one takes more than one
// instruction: on aarch64 a mask that is no logical immediate takes up to
// four (mov and movk) at every use, so an object of such masks is read
// through constants_in_memory, one load each.  x86-64 builds any mask in one
// (movabs) or takes it as an operand: there the values stay known to the
// compiler.
template <class T>
[[gnu::always_inline]] inline const T& masks_in_memory_on_aarch64(const T& masks) {
#if defined(__aarch64__)
    return constants_in_memory(masks);
#else
    return masks;
#endif
}
