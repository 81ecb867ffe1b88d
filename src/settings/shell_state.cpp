#include "settings/shell_state.h"

#include <map>
#include <mutex>

#include "platform/paths.h"

namespace quorvane::settings {

Result<std::filesystem::path> shell_state_path(const platform::Environment& env) {
    return TRY(platform::state_base_folder(env)) / SettingsStore::kFolderName / kShellStateFileName;
}

std::shared_ptr<SettingsStore> shell_state_for_user(const platform::Environment& env) {
    auto path = shell_state_path(env);
    if (!path)
        return std::make_shared<SettingsStore>(path.error());
    // One store per file in the process: each save writes the whole object, so two stores of the same
    // file, each with the members of its own user, would take turns dropping the other's.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::weak_ptr<SettingsStore>> open;
    std::lock_guard lock(mutex);
    if (auto existing = open[*path].lock())
        return existing;
    auto store = std::make_shared<SettingsStore>(*path);
    open[*path] = store;
    return store;
}

} // namespace quorvane::settings
