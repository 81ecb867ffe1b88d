#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace quorvane::platform {

// Opens `path` for appending (creating it private to the user when missing), writes `bytes` in one
// write and closes it again. A symbolic link, a file of another user or anything but a regular file is
// refused, because diagnostic files live in a folder that other users may share.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace quorvane::platform
