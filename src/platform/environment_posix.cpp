/*
 * Reads this process's variables through getenv, and can hand one over as a secret while erasing
 * it.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace quorvane::platform {
namespace {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        // getenv needs a terminated string, which a string_view does not promise.
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    }
};

} // namespace

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

std::optional<SecretString> take_from_process_environment(std::string_view name) {
    const std::string key(name);
    char* value = std::getenv(key.c_str());
    if (!value)
        return std::nullopt;
    // The order matters: value points into the environment itself, so it is copied before the
    // wipe, and wiped before unsetenv drops the entry.
    SecretString taken{std::string_view(value)};
    wipe_memory(value, std::char_traits<char>::length(value));
    ::unsetenv(key.c_str());
    return taken;
}

} // namespace quorvane::platform
