#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace quorvane::platform {

// Starts `argv[0]` (a full path, no search of PATH) with this process's environment as a process of its
// own: a new session without a controlling terminal, standard streams on the null device, no other
// descriptor, default signal handling. Nobody waits for it to finish, and it outlives this process.
[[nodiscard]] Result<> spawn_detached(const std::vector<std::string>& argv);

} // namespace quorvane::platform
