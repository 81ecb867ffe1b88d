#include "platform/environment.h"

#include <cstdlib>
#include <cwchar>

#include "platform/win32.h"

namespace quorvane::platform {
namespace {

// The name in UTF-16; nothing for a name no variable can have.
std::optional<std::wstring> variable_name(std::string_view name) {
    auto wide = win32::to_wide(name);
    if (!wide || wide->empty() || wide->find(L'\0') != std::wstring::npos ||
        wide->find(L'=', 1) != std::wstring::npos)
        return std::nullopt;
    return wide;
}

// Reads the variable into `value`; false when it is not set. A buffer outgrown on the way is wiped
// first, since the value may be a secret.
bool read_variable(const std::wstring& name, std::wstring& value) {
    value.resize(64);
    for (;;) {
        // An empty value gives 0 without setting an error; a missing one sets ERROR_ENVVAR_NOT_FOUND.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD size =
            ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0 && ::GetLastError() != ERROR_SUCCESS)
            return false;
        // Too small a buffer gives the size needed, terminator included; the variable may grow
        // between two calls, hence the loop.
        if (size < value.size()) {
            value.resize(size);
            return true;
        }
        wipe_memory(value.data(), value.size() * sizeof(wchar_t));
        value.resize(size);
    }
}

class ProcessEnvironment final : public Environment {
public:
    // The value in UTF-8. A value that is not valid UTF-16 (an unpaired surrogate) counts as absent,
    // as does a name that cannot be a variable's name.
    std::optional<std::string> get(std::string_view name) const override {
        auto wide_name = variable_name(name);
        std::wstring value;
        if (!wide_name || !read_variable(*wide_name, value))
            return std::nullopt;
        return win32::to_utf8(value);
    }
};

} // namespace

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

std::optional<SecretString> take_from_process_environment(std::string_view name) {
    auto wide_name = variable_name(name);
    win32::WipedWide value;
    if (!wide_name || !read_variable(*wide_name, value.text))
        return std::nullopt;
    std::optional<SecretString> taken;
    if (auto utf8 = win32::to_utf8(value.text)) {
        taken.emplace(*utf8);
        wipe_memory(utf8->data(), utf8->size());
    }

    // The C runtime keeps its own copies of the environment, from which getenv answers and its spawn
    // functions build a child's; those bytes are wiped where they are. Removing the variable through
    // the runtime removes it from the system's block too, which CreateProcessW hands on; that block
    // is rebuilt without it by the system, out of reach of a wipe.
    if (wchar_t* copy = ::_wgetenv(wide_name->c_str()))
        wipe_memory(copy, std::wcslen(copy) * sizeof(wchar_t));
    const std::string narrow_name(name);
    if (char* copy = std::getenv(narrow_name.c_str()))
        wipe_memory(copy, std::char_traits<char>::length(copy));
    ::_wputenv_s(wide_name->c_str(), L"");
    ::SetEnvironmentVariableW(wide_name->c_str(), nullptr);
    // A value that is not valid UTF-16 holds no secret of ours, but it is gone all the same.
    return taken;
}

} // namespace quorvane::platform
