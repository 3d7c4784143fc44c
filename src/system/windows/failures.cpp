// Failures on Windows: the calling thread's last one, and its text.

#include <string>

#include "system/failures.h"
#include "system/windows/layer.h"
#include "system/windows_api.h"

using namespace windows_side;

namespace {

// The calling thread's last failure (last_system_failure).
thread_local DWORD last_failure_code = 0;
thread_local failure_kind last_failure_kind = failure_kind::system;

}  // namespace

void windows_side::record_failure(system_failure why) {
    last_failure_code = static_cast<DWORD>(why.code);
    last_failure_kind = why.kind;
}

system_failure last_system_failure() {
    return {static_cast<int>(last_failure_code), last_failure_kind};
}

std::string failure_reason(system_failure failure) {
    if (failure.kind != failure_kind::system)
        return std::string(named_failure_reason(failure.kind));
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(failure.code), 0, reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    std::string reason = text != nullptr ? utf8(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    // The system's texts end in a line end; the caller ends the line.
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    if (reason.empty()) reason = "Windows error " + std::to_string(failure.code);
    return reason;
}
