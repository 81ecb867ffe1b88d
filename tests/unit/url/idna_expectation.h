#pragma once

// What the URL tests expect of a host that needs UTS #46 (one that is not ASCII, or has a label
// starting with "xn--"). The Linux build links ICU, which always offers it; a Windows build finds it in
// the system's icu.dll, which Windows 10 1903 and later have and Wine does not. Without it, such a host
// is refused with a message that says why, never parsed some other way.

#include <string>
#include <string_view>
#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane::url::test {

inline constexpr std::string_view kNoIdna = "invalid host: international domain names are not available";

// Asked of the system directly rather than of the parser, so that a parser that fails to find UTS #46
// where the system has it fails the tests.
inline bool system_offers_idna() {
#ifdef _WIN32
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    const std::wstring dll = std::wstring(folder, length) + L"\\icu.dll";
    return ::GetFileAttributesW(dll.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return true;
#endif
}

} // namespace quorvane::url::test
