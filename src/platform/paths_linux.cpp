#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <iterator>
#include <string>

namespace quorvane::platform {
namespace {

std::optional<std::filesystem::path> absolute_from(const Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty())
        return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace

Result<std::filesystem::path> executable_path() {
    // The kernel's link names the executable that was mapped, not the name it was started by, and
    // realpath() resolves whatever links remain on the way to it. A deleted or replaced executable
    // makes the link point at "<path> (deleted)", which realpath() reports as missing.
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (!resolved) {
        const int error = errno;
        return make_error(std::string("cannot resolve /proc/self/exe: ") + std::strerror(error));
    }
    std::filesystem::path executable(resolved);
    std::free(resolved);
    return executable;
}

std::string executable_file_name(std::string_view stem) {
    return std::string(stem);
}

std::filesystem::path temporary_folder(const Environment& env) {
    // Paths are bytes here: any absolute value is taken as it is. A folder that does not exist is not
    // replaced by the next one: whoever set the variable decided where diagnostics go, and the writes
    // that fail there are the ones that are allowed to fail. The runtime folder comes before /tmp because
    // it belongs to the user alone, where /tmp is shared with every other user of the machine.
    for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        if (auto value = env.get(variable)) {
            std::filesystem::path folder(*value);
            if (folder.is_absolute())
                return folder;
        }
    }
    return std::filesystem::path("/tmp");
}

std::optional<std::filesystem::path> local_app_data_folder(const Environment& env) {
    // The XDG base directory rules ignore a relative XDG_DATA_HOME (and so an empty one).
    if (auto xdg = env.get_utf8("XDG_DATA_HOME")) {
        std::filesystem::path base(*xdg);
        if (base.is_absolute())
            return base;
    }
    if (auto home = env.get_utf8("HOME"))
        return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

Result<std::filesystem::path> settings_base_folder(const Environment& env) {
    if (auto config_home = absolute_from(env, "XDG_CONFIG_HOME"))
        return *config_home;
    if (auto home = absolute_from(env, "HOME"))
        return *home / ".config";
    return make_error(
        "cannot find the settings folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

Result<std::filesystem::path> state_base_folder(const Environment& env) {
    if (auto state_home = absolute_from(env, "XDG_STATE_HOME"))
        return *state_home;
    if (auto home = absolute_from(env, "HOME"))
        return *home / ".local" / "state";
    return make_error("cannot find the state folder: neither XDG_STATE_HOME nor HOME is an absolute path");
}

Result<std::filesystem::path> cache_base_folder(const Environment& env) {
    if (auto cache_home = absolute_from(env, "XDG_CACHE_HOME"))
        return *cache_home;
    if (auto home = absolute_from(env, "HOME"))
        return *home / ".cache";
    return make_error("cannot find the cache folder: neither XDG_CACHE_HOME nor HOME is an absolute path");
}

Result<std::optional<std::filesystem::path>> user_folder(UserFolder folder) {
    // In the order of UserFolder.
    static constexpr GUserDirectory kDirectories[] = {
        G_USER_DIRECTORY_DESKTOP,   G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DOWNLOAD,
        G_USER_DIRECTORY_MUSIC,     G_USER_DIRECTORY_PICTURES,  G_USER_DIRECTORY_PUBLIC_SHARE,
        G_USER_DIRECTORY_TEMPLATES, G_USER_DIRECTORY_VIDEOS,
    };
    static_assert(std::size(kDirectories) == static_cast<std::size_t>(UserFolder::Videos) + 1);
    const GUserDirectory directory = kDirectories[static_cast<int>(folder)];
    // GLib reads the file once per process and keeps what it found, under a lock of its own.
    const char* path = g_get_user_special_dir(directory);
    if (!path || !*path)
        return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(path);
}

} // namespace quorvane::platform
