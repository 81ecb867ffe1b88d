#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quorvane::platform {

// Whether this process may create, rename and remove entries in `folder` (checked with the effective
// user, as the operations themselves will be).
[[nodiscard]] Result<> check_writable_folder(const std::filesystem::path& folder);

// A new, empty folder inside `parent` named `prefix` followed by random characters, private to the user.
[[nodiscard]] Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                               std::string_view prefix);

// Swaps two existing paths of one file system in a single step: no moment exists at which either name
// is missing or names something half-done.
[[nodiscard]] Result<> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace quorvane::platform
