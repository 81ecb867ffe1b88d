#include "platform/paths.h"

namespace quorvane::platform {

Result<std::filesystem::path> executable_dir() {
    auto executable = executable_path();
    if (!executable)
        return std::unexpected(executable.error());
    return executable->parent_path();
}

} // namespace quorvane::platform
