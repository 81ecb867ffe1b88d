#pragma once

#include <optional>

#include "platform/secret_string.h"

namespace quorvane::app {

// Composes the shell, builds it and runs it until it exits; the process ends inside. `override_key`
// is the master key given in the environment at start, if any.
[[noreturn]] void run(std::optional<platform::SecretString> override_key);

} // namespace quorvane::app
