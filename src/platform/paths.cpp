/*
 * Cuts the file name off the system-specific executable_path(), passing its error on.
 */
#include "platform/paths.h"

namespace quorvane::platform {

Result<std::filesystem::path> executable_dir() {
    return TRY(executable_path()).parent_path();
}

} // namespace quorvane::platform
