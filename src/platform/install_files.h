#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quorvane::platform {

// Whether this process may create, rename and remove entries in `folder` (checked with the effective
// user, as the operations themselves will be).
[[nodiscard]] Result<> check_writable_folder(const std::filesystem::path& folder);

// Whether dpkg installed `folder` (or anything in it) as part of `package`: its list of the package's
// files, `<package>.list` or an architecture's `<package>:<arch>.list` in `package_lists` (normally
// /var/lib/dpkg/info), names it. No list, or one that cannot be read, counts as no.
[[nodiscard]] bool installed_by_package(const std::filesystem::path& folder, std::string_view package,
                                        const std::filesystem::path& package_lists);

// A new, empty folder inside `parent` named `prefix` followed by random characters, private to the user.
[[nodiscard]] Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                               std::string_view prefix);

// Swaps two existing paths of one file system in a single step: no moment exists at which either name
// is missing or names something half-done.
[[nodiscard]] Result<> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace quorvane::platform
