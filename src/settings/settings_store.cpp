#include "settings/settings_store.h"

#include <system_error>

#include "base/log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane::settings {
namespace {

using nlohmann::json;

constexpr std::string_view kKeptAsideSuffix = ".bad";

enum class ReadOutcome { Absent, Unreadable, Malformed, Object };

// Reads the file as a JSON object. Only a regular file counts: anything else in its place (a folder,
// say) is left alone, and saving then fails instead of replacing it. A file that could not be read
// whole (no permission, an I/O error) is Unreadable, with the reason in `problem`: it is not known to
// be bad, only its bytes are out of reach for now.
ReadOutcome read_object(const std::filesystem::path& file, json& out, std::string& problem) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return ReadOutcome::Absent;
        problem = ec.message();
        return ReadOutcome::Unreadable;
    }
    if (!std::filesystem::is_regular_file(status))
        return ReadOutcome::Absent;
    auto text = platform::read_secret_file(file);
    if (!text) {
        problem = text.error().message;
        return ReadOutcome::Unreadable;
    }
    json parsed = json::parse(text->view(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return ReadOutcome::Malformed;
    out = std::move(parsed);
    return ReadOutcome::Object;
}

} // namespace

Result<std::filesystem::path> SettingsStore::default_path(const platform::Environment& env) {
    return TRY(platform::settings_base_folder(env)) / kFolderName / kFileName;
}

std::shared_ptr<SettingsStore> SettingsStore::for_user(const platform::Environment& env) {
    auto path = default_path(env);
    if (!path)
        return std::make_shared<SettingsStore>(path.error());
    return std::make_shared<SettingsStore>(std::move(*path));
}

SettingsStore::SettingsStore(std::filesystem::path file) : m_file(std::move(file)) {}

SettingsStore::SettingsStore(Error why) : m_no_file(std::move(why)) {}

void SettingsStore::load_locked() {
    m_loaded = true;
    m_values = json::object();
    m_save_blocked.reset();
    if (!m_file)
        return;
    json parsed;
    std::string problem;
    switch (read_object(*m_file, parsed, problem)) {
    case ReadOutcome::Absent:
        return;
    case ReadOutcome::Object:
        m_values = std::move(parsed);
        return;
    case ReadOutcome::Unreadable:
        // Most likely passing (a permission, a disk error); the file may hold the user's choices. The
        // store stays empty for this run and refuses to save, so the file is never replaced by it.
        m_save_blocked = Error{"the settings file " + m_file->string() + " could not be read (" + problem +
                               "); settings are not saved in this run so that it is not overwritten"};
        log::warning(log::kSettings,
                     "[settings] " + m_save_blocked->message + "; the default server address is used");
        return;
    case ReadOutcome::Malformed:
        break;
    }
    // The file was read whole but is no settings object, most likely after a hand edit went wrong. The
    // store starts empty; the file moves aside, next to any earlier copies, so that the next save
    // cannot silently destroy it.
    auto aside = *m_file;
    aside += kKeptAsideSuffix;
    if (auto moved = platform::rename_to_free_name(*m_file, aside); !moved)
        m_save_blocked = Error{"the settings file " + m_file->string() +
                               " cannot be read as settings and could not be moved aside (" +
                               moved.error().message + "); it is left as it is"};
}

void SettingsStore::ensure_loaded_locked() {
    if (!m_loaded)
        load_locked();
}

Result<> SettingsStore::open() {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    if (m_no_file)
        return std::unexpected(*m_no_file);
    return {};
}

std::optional<json> SettingsStore::get(std::string_view key) {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

void SettingsStore::set(std::string key, json value) {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    m_values[std::move(key)] = std::move(value);
}

bool SettingsStore::has(std::string_view key) {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    return m_values.contains(key);
}

bool SettingsStore::remove(std::string_view key) {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    auto it = m_values.find(key);
    if (it == m_values.end())
        return false;
    m_values.erase(it);
    return true;
}

void SettingsStore::clear() {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    m_values = json::object();
}

void SettingsStore::reset() {
    // The store is created without defaults, so the defaults are the empty object.
    clear();
}

std::vector<std::string> SettingsStore::keys() {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    std::vector<std::string> out;
    for (const auto& [key, value] : m_values.items())
        out.push_back(key);
    return out;
}

std::vector<json> SettingsStore::values() {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    std::vector<json> out;
    for (const auto& [key, value] : m_values.items())
        out.push_back(value);
    return out;
}

std::vector<std::pair<std::string, json>> SettingsStore::entries() {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    std::vector<std::pair<std::string, json>> out;
    for (const auto& [key, value] : m_values.items())
        out.emplace_back(key, value);
    return out;
}

std::size_t SettingsStore::length() {
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    return m_values.size();
}

Result<> SettingsStore::reload() {
    std::lock_guard lock(m_mutex);
    load_locked();
    if (m_no_file)
        return std::unexpected(*m_no_file);
    return {};
}

Result<> SettingsStore::save() {
    // The lock is held through the write, so two saves cannot finish in the opposite order of the
    // states they captured.
    std::lock_guard lock(m_mutex);
    ensure_loaded_locked();
    if (m_no_file)
        return std::unexpected(*m_no_file);
    if (m_save_blocked)
        return std::unexpected(*m_save_blocked);
    // Strings set by callers are not checked for UTF-8; a bad byte becomes U+FFFD rather than an
    // exception in the middle of a save.
    std::string text = m_values.dump(2, ' ', false, json::error_handler_t::replace);
    text += '\n';
    // The settings say which server the window trusts, so the folder and file are the user's alone.
    if (auto dir = platform::create_directories(m_file->parent_path(), std::filesystem::perms::owner_all);
        !dir)
        return dir;
    return platform::write_file_atomically(
        *m_file, text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace quorvane::settings
