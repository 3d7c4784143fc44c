#include "lines/record_kernel.h"

#include <atomic>
#include <string>

#include "simd/simd.h"
#include "system/system.h"
#include "text/name_text.h"

// The kernels this build holds, one per record_kernel_NAME.cpp, each in
// its own namespace: an inline one, as it is where it is defined, and as
// this file's own is (simd.h), which may not be reopened otherwise.
#define TERVALEN_DECLARE_KERNEL(name, runs)     \
    inline namespace isa_##name {               \
        extern const record_kernel kernel_here; \
    }
TERVALEN_EACH_BUILT_KERNEL(TERVALEN_DECLARE_KERNEL)
#undef TERVALEN_DECLARE_KERNEL

namespace {

const record_kernel* built_record_kernel(record_kernel_kind kind) {
#define TERVALEN_KERNEL_OF_KIND(name, runs) \
    if (kind == record_kernel_kind::name) return &isa_##name::kernel_here;
    TERVALEN_EACH_BUILT_KERNEL(TERVALEN_KERNEL_OF_KIND)
#undef TERVALEN_KERNEL_OF_KIND
    return nullptr;
}

// Whether this processor runs the instructions of `kind`, a kernel this
// build holds: whether it has every feature the list names for it.  On
// x86-64 the processor's own report, as the compiler's run-time library
// reads it, counts the AVX and AVX-512 registers only when the operating
// system saves them.  NEON, which every aarch64 processor has and the
// compiler assumes for all code, is no feature to test; an aarch64 kernel
// that named one would not compile until a test for it is written here.
bool processor_runs(record_kernel_kind kind) {
#if TERVALEN_BUILT_FOR == TERVALEN_ARCHITECTURE_X86_64
    __builtin_cpu_init();  // may run before the constructors that would call it
#define TERVALEN_PROCESSOR_HAS(feature) __builtin_cpu_supports(#feature)
#endif
#define TERVALEN_KERNEL_RUNS(name, runs) \
    if (kind == record_kernel_kind::name) return runs;
    TERVALEN_EACH_BUILT_KERNEL(TERVALEN_KERNEL_RUNS)
#undef TERVALEN_KERNEL_RUNS
    return false;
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

// The kernels a run may take unless told otherwise, by the list.
#define TERVALEN_KERNEL_BY_DEFAULT(name, by_default) by_default,
constexpr bool taken_by_default[] = {TERVALEN_EACH_LISTED_KERNEL(TERVALEN_KERNEL_BY_DEFAULT)};
#undef TERVALEN_KERNEL_BY_DEFAULT

// The kernel a run takes unless told otherwise: the widest the processor
// runs of those the list lets it take, the last in the list's order.
const record_kernel& default_kernel() {
    const record_kernel* widest = runnable_record_kernel(record_kernel_kind::portable);
    for (record_kernel_kind kind : all_record_kernel_kinds) {
        const record_kernel* k = runnable_record_kernel(kind);
        if (k != nullptr && taken_by_default[static_cast<int>(kind)]) widest = k;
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
