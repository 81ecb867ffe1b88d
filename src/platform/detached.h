#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/secret_string.h"

namespace quorvane::platform {

// Starts `argv[0]` (a full path, no search of PATH) with this process's environment as a process of its
// own: a new session without a controlling terminal, standard streams on the null device, no other
// descriptor, default signal handling. Nobody waits for it to finish, and it outlives this process.
// `secret_environment_entry`, a "NAME=value" entry holding a secret, is added to (or replaces the same
// name in) its environment alone; it is used in place, never copied. The child's nice value is the
// calling thread's, which an unprivileged process cannot lower again: callers that lowered their own
// thread start it from another.
[[nodiscard]] Result<> spawn_detached(const std::vector<std::string>& argv,
                                      const SecretString* secret_environment_entry = nullptr);

} // namespace quorvane::platform
