#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"

namespace quorvane::platform {

// The running executable's full path, with every symbolic link on the way resolved where the system
// has them.
[[nodiscard]] Result<std::filesystem::path> executable_path();

// The folder that holds the running executable. The installation keeps its resources (the engine
// folder) beside the executable, so a start through a link elsewhere still finds them.
[[nodiscard]] Result<std::filesystem::path> executable_dir();

// The file name of a program called `stem` on this system ("node" here, "node.exe" on Windows).
std::string executable_file_name(std::string_view stem);

// The user's temporary folder, where the diagnostic files go.
std::filesystem::path temporary_folder(const Environment& env);

// The per-user folder for application data that stays on this machine, into which the data directory
// puts its product folder; nothing when the environment names none.
std::optional<std::filesystem::path> local_app_data_folder(const Environment& env);

// The per-user folder for settings that follow the user (roaming application data), into which the
// settings store puts its application folder.
[[nodiscard]] Result<std::filesystem::path> settings_base_folder(const Environment& env);

// The per-user folder for state that an application keeps for itself between runs and that is not
// worth carrying to another machine ($XDG_STATE_HOME, else $HOME/.local/state; LocalAppData on
// Windows), into which the shell's own state file puts its application folder.
[[nodiscard]] Result<std::filesystem::path> state_base_folder(const Environment& env);

// The per-user folder for caches, which may be deleted at any time ($XDG_CACHE_HOME, else
// $HOME/.cache; LocalAppData on Windows), into which the web engine's cache puts its application folder.
[[nodiscard]] Result<std::filesystem::path> cache_base_folder(const Environment& env);

// The user's own folders of the xdg-user-dirs convention (~/.config/user-dirs.dirs, as `xdg-user-dir`
// reads them), which the desktop may have named in the user's language.
// Tables are indexed by it: keep the order.
enum class UserFolder { Desktop, Documents, Download, Music, Pictures, PublicShare, Templates, Videos };
// The folder, or nothing when the desktop names none. Reads a file the first time: call it off the UI
// thread.
[[nodiscard]] Result<std::optional<std::filesystem::path>> user_folder(UserFolder folder);

} // namespace quorvane::platform
