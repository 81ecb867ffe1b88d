#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/identity.h"
#include "base/result.h"
#include "platform/environment.h"

namespace quorvane::settings {

// The per-user settings: one JSON object in one file, read once per run and written back whole.
//
// The file is read at the first access (or `open`); an absent, unreadable or malformed file, or one
// that holds JSON other than an object, gives an empty store and no error. A file that was read whole
// but is not a settings object is first renamed to "<name>.bad" (or "<name>.bad.1", ".bad.2", … when
// that is taken) so that a later save cannot overwrite a hand edit. A file that could not be read is
// left where it is and the store refuses to save for the rest of the run.
// Members the shell does not know are kept and written back. Saving replaces the file atomically.
//
// Every public operation takes the store's own lock for its duration, so the store may be used from
// any thread.
class SettingsStore {
public:
    static constexpr std::string_view kFolderName = identity::kAppId;
    static constexpr std::string_view kFileName = "quorvane.json";

    // app.quorvane.desktop/quorvane.json in the user's settings folder ($XDG_CONFIG_HOME, else
    // $HOME/.config; RoamingAppData on Windows); an error when there is none.
    [[nodiscard]] static Result<std::filesystem::path> default_path(const platform::Environment& env);

    // The store at `default_path(env)`; when there is no such path, a store that holds values in
    // memory only and whose `open` and `save` report why.
    static std::shared_ptr<SettingsStore> for_user(const platform::Environment& env);

    explicit SettingsStore(std::filesystem::path file);
    // A store without a file: `open`, `reload` and `save` fail with `why`.
    explicit SettingsStore(Error why);

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Reads the file at the first call in the life of the store; later calls change nothing. Fails only
    // when the store has no file.
    [[nodiscard]] Result<> open();

    std::optional<nlohmann::json> get(std::string_view key);
    void set(std::string key, nlohmann::json value);
    bool has(std::string_view key);
    // Whether the key was there.
    bool remove(std::string_view key);
    void clear();
    // Back to the defaults, which are empty.
    void reset();
    std::vector<std::string> keys();
    std::vector<nlohmann::json> values();
    std::vector<std::pair<std::string, nlohmann::json>> entries();
    std::size_t length();

    // Reads the file again, dropping what was not saved. Fails only when the store has no file.
    [[nodiscard]] Result<> reload();
    // Writes every member to the file, replacing it atomically; creates the folder when it is missing.
    // On failure the file is as it was and the values stay in memory.
    [[nodiscard]] Result<> save();

    const std::optional<std::filesystem::path>& file() const { return m_file; }

private:
    // Both require m_mutex to be held.
    void load_locked();
    void ensure_loaded_locked();

    std::mutex m_mutex;
    std::optional<std::filesystem::path> m_file;
    std::optional<Error> m_no_file;
    bool m_loaded = false;
    nlohmann::json m_values = nlohmann::json::object();
    // Set when the file could not be read, or was unusable and could not be kept aside: saving would
    // destroy it, so saving refuses.
    std::optional<Error> m_save_blocked;
};

} // namespace quorvane::settings
