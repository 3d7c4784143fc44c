// Names on Windows: UTF-8 names and texts to the system's UTF-16 and back,
// the names given to the system, and the names refused.

#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "system/files.h"
#include "system/windows/layer.h"
#include "system/windows_api.h"

using namespace windows_side;

namespace {

bool closed_at_start_flags[3] = {false, false, false};

bool starts_with(const std::wstring& text, const wchar_t* head) {
    return text.compare(0, std::wcslen(head), head) == 0;
}

}  // namespace

std::wstring windows_side::wide(std::string_view text, conversion how) {
    if (text.empty()) return {};
    const DWORD flags = static_cast<DWORD>(how);
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, text.data(), size, out.data(), n);
    return out;
}

std::string windows_side::utf8(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The name to give the system.  A name whose full path reaches MAX_PATH
// characters is given as an extended-length path ("\\?\C:\...", or
// "\\?\UNC\server\share\..."), which lifts the limit on every Windows
// without a long-path setting; shorter names pass as they are.  An
// extended-length path is taken literally, so it is made from the full path
// that the system itself works out of the name (separators, "." and "..").
std::wstring windows_side::system_name(const std::string& name) {
    const std::wstring given = wide(name);
    if (given.empty() || starts_with(given, L"\\\\?\\")) return given;
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed < MAX_PATH) return given;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return given;
    full.resize(length);
    if (starts_with(full, L"\\\\.\\")) return full;  // a device
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

void windows_side::note_closed_at_start(int fd) {
    closed_at_start_flags[fd] = true;
}

bool windows_side::closed_at_start(int fd) {
    return closed_at_start_flags[fd];
}

// Windows has no names for the other descriptors of a process: only the
// names that stand for standard input, once it was closed at the start.
bool name_refused(const std::string& name, system_failure* why) {
    if (!names_standard_input(name) || !closed_at_start(standard_input)) return false;
    *why = {ERROR_INVALID_HANDLE, failure_kind::system};
    return true;
}

// Links are rare on Windows; two outputs that one creates as one file are
// found once both are open.
bool would_create_one_file(const std::string&, const std::string&) {
    return false;
}
