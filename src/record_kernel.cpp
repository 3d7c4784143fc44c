#include "record_kernel.h"

#include <atomic>
#include <string>

#include "name_text.h"
#include "simd.h"
#include "system.h"

// The kernels this build holds, one per record_kernel_*.cpp.
extern const record_kernel portable_record_kernel;
#if TERVALEN_X86_KERNELS
extern const record_kernel sse2_record_kernel;
extern const record_kernel avx2_record_kernel;
extern const record_kernel avx512_record_kernel;
#endif
#if TERVALEN_ARM_KERNELS
extern const record_kernel neon_record_kernel;
#endif

namespace {

// Whether this processor runs the instructions of `kind`.  The processor's
// own report, as the compiler's run-time library reads it, counts the AVX
// and AVX-512 registers only when the operating system saves them.  NEON is
// part of every aarch64 processor, as the compiler assumes for all code.
bool processor_runs(record_kernel_kind kind) {
#if TERVALEN_X86_KERNELS
    __builtin_cpu_init();  // may run before the constructors that would call it
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2");
    switch (kind) {
        case record_kernel_kind::portable:
        case record_kernel_kind::sse2:
            return true;
        case record_kernel_kind::avx2:
            return avx2;
        case record_kernel_kind::avx512:
            return avx2 && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512vbmi");
        case record_kernel_kind::neon:
            return false;
    }
    return false;
#elif TERVALEN_ARM_KERNELS
    return kind == record_kernel_kind::portable || kind == record_kernel_kind::neon;
#else
    return kind == record_kernel_kind::portable;
#endif
}

const record_kernel* built_record_kernel(record_kernel_kind kind) {
    switch (kind) {
        case record_kernel_kind::portable:
            return &portable_record_kernel;
#if TERVALEN_X86_KERNELS
        case record_kernel_kind::sse2:
            return &sse2_record_kernel;
        case record_kernel_kind::avx2:
            return &avx2_record_kernel;
        case record_kernel_kind::avx512:
            return &avx512_record_kernel;
#else
        case record_kernel_kind::sse2:
        case record_kernel_kind::avx2:
        case record_kernel_kind::avx512:
            return nullptr;
#endif
#if TERVALEN_ARM_KERNELS
        case record_kernel_kind::neon:
            return &neon_record_kernel;
#else
        case record_kernel_kind::neon:
            return nullptr;
#endif
    }
    return nullptr;
}

// The names of the kernels `listed` gives, the kernels this build holds or
// those this processor runs, for a message: "a, b and c".
std::string kernel_names(const record_kernel* (*listed)(record_kernel_kind)) {
    std::string names;
    const char* between = "";
    int left = 0;
    for (record_kernel_kind kind : all_record_kernel_kinds) left += listed(kind) != nullptr;
    for (record_kernel_kind kind : all_record_kernel_kinds) {
        const record_kernel* kernel = listed(kind);
        if (kernel == nullptr) continue;
        names += between;
        names += kernel->name;
        between = --left == 1 ? " and " : ", ";
    }
    return names;
}

// The kernel a run takes unless told otherwise: the widest of these the
// processor runs.  The AVX-512 kernel runs only when asked for; it becomes
// the default only when a measurement shows it faster than the AVX2 one.
constexpr record_kernel_kind default_kinds[] = {record_kernel_kind::portable,
                                                record_kernel_kind::sse2, record_kernel_kind::avx2,
                                                record_kernel_kind::neon};

const record_kernel& default_kernel() {
    const record_kernel* widest = &portable_record_kernel;
    for (record_kernel_kind kind : default_kinds) {
        if (const record_kernel* k = runnable_record_kernel(kind)) widest = k;
    }
    return *widest;
}

// Finds the kernel `name` names (the default one for an empty name) and
// returns an empty string; or leaves `found` as it was and returns the
// reason, which starts with the variable and its value.
std::string find_record_kernel(std::string_view name, const record_kernel** found) {
    if (name.empty()) {
        *found = &default_kernel();
        return {};
    }
    // The value quoted as for a file name: it may hold anything.
    const std::string variable = "TERVALEN_KERNEL=" + name_for_console(name) + ": ";
    for (record_kernel_kind kind : all_record_kernel_kinds) {
        const record_kernel* built = built_record_kernel(kind);
        const record_kernel* runnable = runnable_record_kernel(kind);
        if (runnable != nullptr && name == runnable->name) {
            *found = runnable;
            return {};
        }
        if (built != nullptr && name == built->name) {
            return variable + "this processor cannot run that kernel";
        }
    }
    return variable + "no such kernel; the kernels of this build are " +
           kernel_names(built_record_kernel);
}

// What TERVALEN_KERNEL chooses, read once, when the kernel is first used:
// so every run of the records in this process, the tool's or a test's,
// honours it.  A refused value leaves the default kernel, and main stops
// before any file is touched.
struct environment_choice {
    const record_kernel* kernel = nullptr;
    std::string refusal;
};

const environment_choice& choice_from_environment() {
    static const environment_choice choice = [] {
        environment_choice c{&default_kernel(), {}};
        c.refusal = find_record_kernel(environment_variable("TERVALEN_KERNEL"), &c.kernel);
        return c;
    }();
    return choice;
}

// The kernel format_chunk runs: null until its first use, which takes the
// environment's choice, unless a test chose one before.  Changed only
// before chunks are formatted; a relaxed atomic load is a plain load, once
// per chunk.
std::atomic<const record_kernel*> active{nullptr};

}  // namespace

bool format_chunk(const char* begin, const char* end, line_room& room) {
    return active_record_kernel().format_chunk(begin, end, room);
}

const record_kernel* runnable_record_kernel(record_kernel_kind kind) {
    return processor_runs(kind) ? built_record_kernel(kind) : nullptr;
}

const record_kernel& active_record_kernel() {
    const record_kernel* kernel = active.load(std::memory_order_relaxed);
    if (kernel == nullptr) {
        const record_kernel* chosen = choice_from_environment().kernel;
        // Another thread's first use, or a test's choice, may have come first.
        kernel = active.compare_exchange_strong(kernel, chosen, std::memory_order_relaxed) ? chosen
                                                                                           : kernel;
    }
    return *kernel;
}

void use_record_kernel(const record_kernel& kernel) {
    active.store(&kernel, std::memory_order_relaxed);
}

std::string record_kernels_line() {
    return std::string("kernel: ") + active_record_kernel().name + " (this processor runs " +
           kernel_names(runnable_record_kernel) + ")";
}

std::string record_kernel_refusal() {
    return choice_from_environment().refusal;
}

std::string choose_record_kernel(std::string_view name) {
    const record_kernel* found = nullptr;
    std::string refusal = find_record_kernel(name, &found);
    if (refusal.empty()) use_record_kernel(*found);
    return refusal;
}
