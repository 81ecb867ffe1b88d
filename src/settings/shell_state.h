#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"
#include "settings/settings_store.h"

namespace quorvane::settings {

// The state the shell keeps for itself between runs (a keyring prompt the user declined, an update
// version that failed to install, ...): app.quorvane.desktop/state.json in the user's state folder,
// held like the settings (one JSON object, saved atomically, readable by the user alone, a malformed
// file moved aside). Unlike the settings store, no page can reach it: nothing offers it to the bridge.
inline constexpr std::string_view kShellStateFileName = "state.json";

// app.quorvane.desktop/state.json in $XDG_STATE_HOME (absolute), else $HOME/.local/state; an error
// when neither names an absolute folder.
[[nodiscard]] Result<std::filesystem::path> shell_state_path(const platform::Environment& env);

// The store at `shell_state_path(env)`, the same one for every caller of the process while any holds
// it; without such a path, one that holds values for this run only and whose `save` says why.
std::shared_ptr<SettingsStore> shell_state_for_user(const platform::Environment& env);

} // namespace quorvane::settings
