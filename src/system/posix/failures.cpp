// Failures on POSIX systems: the calling thread's last one, and its text.

#include <charconv>
#include <cstring>
#include <string>

#include "system/failures.h"
#include "system/posix/layer.h"

namespace {

// The calling thread's last failure (last_system_failure).
thread_local int last_failure_code = 0;
thread_local failure_kind last_failure_kind = failure_kind::system;

// strerror_r comes in two kinds; both are picked up here.
[[maybe_unused]] const char* reason_text(int result, const char* buf) {
    return result == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* reason_text(const char* result, const char*) {
    return result;
}

}  // namespace

std::string posix_side::with_number(std::string_view head, long n) {
    char digits[24];
    return std::string(head).append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void posix_side::record_failure(system_failure why) {
    last_failure_code = why.code;
    last_failure_kind = why.kind;
}

system_failure last_system_failure() {
    return {last_failure_code, last_failure_kind};
}

std::string failure_reason(system_failure failure) {
    if (failure.kind != failure_kind::system)
        return std::string(named_failure_reason(failure.kind));
    char buf[256] = "";
    const char* text = reason_text(strerror_r(failure.code, buf, sizeof buf), buf);
    if (text != nullptr && *text != '\0') return text;
    return posix_side::with_number("Unknown error ", failure.code);
}
