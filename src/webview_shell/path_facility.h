#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/environment.h"
#include "platform/paths.h"
#include "webview_shell/facility.h"

namespace quorvane::shell {

// Where the folders a page may ask for by name come from: the environment (the XDG base directories)
// and the user's own folders (xdg-user-dirs).
struct DirectorySources {
    const platform::Environment& env;
    std::function<Result<std::optional<std::filesystem::path>>(platform::UserFolder)> user_folder;
    std::string_view app_id; // the app's own folders are named after it
};

// The folder called `name` ("download", "config", "app_cache", ...); nothing when this desktop has
// none. An unknown name is an argument error that lists the known ones.
[[nodiscard]] Result<std::optional<std::filesystem::path>> resolve_directory(std::string_view name,
                                                                             const DirectorySources& sources);

// Path operations for pages ("path.*"): the folders above, resolved off the UI thread, and POSIX path
// texts (posix_path.h), which never touch the disk. `resolve` takes relative parts from the user's home
// folder, since a page has no working directory of its own.
std::unique_ptr<Facility> make_path_facility();

} // namespace quorvane::shell
