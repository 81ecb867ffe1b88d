#pragma once

#include "base/result.h"

#include <filesystem>

namespace quorvane::platform {

// The folder that holds the running executable, with every symbolic link on the way resolved. The
// installation keeps its resources (the engine folder) beside the executable, so a start through a
// link elsewhere still finds them.
[[nodiscard]] Result<std::filesystem::path> executable_dir();

} // namespace quorvane::platform
