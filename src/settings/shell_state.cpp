#include "settings/shell_state.h"

#include "platform/paths.h"

namespace quorvane::settings {

Result<std::filesystem::path> shell_state_path(const platform::Environment& env) {
    return TRY(platform::state_base_folder(env)) / SettingsStore::kFolderName / kShellStateFileName;
}

std::shared_ptr<SettingsStore> shell_state_for_user(const platform::Environment& env) {
    auto path = shell_state_path(env);
    if (!path)
        return std::make_shared<SettingsStore>(path.error());
    return std::make_shared<SettingsStore>(std::move(*path));
}

} // namespace quorvane::settings
