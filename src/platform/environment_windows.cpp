#include "platform/environment.h"

#include "platform/win32.h"

namespace quorvane::platform {
namespace {

class ProcessEnvironment final : public Environment {
public:
    // The value in UTF-8. A value that is not valid UTF-16 (an unpaired surrogate) counts as absent,
    // as does a name that cannot be a variable's name.
    std::optional<std::string> get(std::string_view name) const override {
        auto wide_name = win32::to_wide(name);
        if (!wide_name || wide_name->empty() || wide_name->find(L'\0') != std::wstring::npos ||
            wide_name->find(L'=', 1) != std::wstring::npos)
            return std::nullopt;
        std::wstring value(64, L'\0');
        for (;;) {
            // An empty value gives 0 without setting an error; a missing one sets ERROR_ENVVAR_NOT_FOUND.
            ::SetLastError(ERROR_SUCCESS);
            const DWORD size = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                         static_cast<DWORD>(value.size()));
            if (size == 0) {
                if (::GetLastError() != ERROR_SUCCESS)
                    return std::nullopt;
                return std::string();
            }
            // Too small a buffer gives the size needed, terminator included; the variable may grow
            // between two calls, hence the loop.
            if (size < value.size()) {
                value.resize(size);
                return win32::to_utf8(value);
            }
            value.resize(size);
        }
    }
};

} // namespace

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

} // namespace quorvane::platform
