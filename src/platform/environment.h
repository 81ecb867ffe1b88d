#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_string.h"

namespace quorvane::platform {

// Read access to environment variables. The portable core takes this interface so that tests can give
// it a table instead of changing the test process's own environment.
class Environment {
public:
    virtual ~Environment() = default;
    // The variable's raw bytes, or nothing when it is not set.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    // The value when it is set and valid UTF-8; a value that is not counts as absent.
    std::optional<std::string> get_utf8(std::string_view name) const;
};

// The environment of this process.
const Environment& process_environment();

// Takes a secret out of this process's environment: returns its value and removes the variable, its
// bytes wiped where the process's initial environment held them, so that no process started later
// (WebKit's, a URI handler's) inherits it and /proc does not show it. Call before any thread starts.
std::optional<SecretString> take_from_process_environment(std::string_view name);

// A fixed table, for tests and for callers that compute an environment.
class MapEnvironment final : public Environment {
public:
    MapEnvironment() = default;
    explicit MapEnvironment(std::map<std::string, std::string, std::less<>> values)
        : m_values(std::move(values)) {}
    std::optional<std::string> get(std::string_view name) const override;
    void set(std::string name, std::string value) {
        m_values.insert_or_assign(std::move(name), std::move(value));
    }

private:
    std::map<std::string, std::string, std::less<>> m_values;
};

} // namespace quorvane::platform
