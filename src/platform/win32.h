#pragma once

// Helpers shared by the platform's *_windows.cpp files only: text at the Windows boundary is UTF-16,
// inside the shell it is UTF-8.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secret_string.h"

namespace quorvane::platform::win32 {

// UTF-8 to UTF-16; nothing for bytes that are not well-formed UTF-8.
std::optional<std::wstring> to_wide(std::string_view utf8);

// UTF-16 to UTF-8; nothing for text with an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view wide);

// The system's description of an error code, in UTF-8, without the trailing line break.
std::string error_text(DWORD code);

// The SID of the user that `process` runs as, as text; an error text when it cannot be read.
std::optional<std::wstring> process_user_sid(HANDLE process);

// The whole command line for CreateProcessW: every argument quoted so that the C runtime's parser
// (and CommandLineToArgvW) gives back exactly the same list.
std::wstring command_line(const std::vector<std::wstring>& arguments);

// A wide text that may hold a secret, wiped before it is released.
struct WipedWide {
    std::wstring text;
    ~WipedWide() { wipe_memory(text.data(), text.size() * sizeof(wchar_t)); }
};

// A handle of ours, closed on destruction. Both "no handle" values (null and INVALID_HANDLE_VALUE)
// count as empty.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            close();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    explicit operator bool() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    void close() {
        if (*this)
            ::CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// Kernel handles are 32-bit values that may be sign-extended (Windows keeps them so for 32-bit and
// 64-bit processes to share them), so the platform's interfaces carry them as int, like descriptors.
inline int handle_to_int(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}
inline HANDLE int_to_handle(int value) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

} // namespace quorvane::platform::win32
