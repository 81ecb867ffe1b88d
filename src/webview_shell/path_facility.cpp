/*
 * Answers a page's path calls in two ways. The text operations need no file access, so invoke
 * computes them at once through posix_path. A request for a named folder is checked in start,
 * resolved in a worker job, and answered through the reply with the folder's text or null. The
 * name check, the lookup and the error text all read one table of names and resolvers, so a folder
 * added there is known to all three. The job holds its own copies of the name and the app id and
 * does not touch the App.
 */
#include "webview_shell/path_facility.h"

#include <array>
#include <utility>

#include "base/guarded.h"
#include "base/lifetime.h"
#include "base/worker_pool.h"
#include "webview_shell/posix_path.h"
#include "webview_shell/shell_app.h"

namespace quorvane::shell {
namespace {

using platform::UserFolder;
using Folder = std::optional<std::filesystem::path>;

// Unset, empty and relative values all count as not set, as the XDG base directory rules ask for
// relative ones. HOME="" or XDG_DOWNLOAD_DIR="Downloads" therefore gives nothing, and the caller
// goes on to its next source.
Folder absolute_variable(const platform::Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute())
        return std::nullopt;
    return std::filesystem::path(*value);
}

// A base folder the platform resolves, or nothing when the environment gives it none.
Folder known(Result<std::filesystem::path> folder) {
    // The error itself is dropped here: the page gets null for such a folder, not a failed
    // command.
    if (!folder)
        return std::nullopt;
    return std::move(*folder);
}

// A missing base passes through as missing, so calls can be nested without a check between them.
// `name` must be relative, because operator/ would let an absolute one replace the base.
Folder inside(Folder base, std::string_view name) {
    if (!base)
        return std::nullopt;
    return *base / name;
}

// One row of the table. The outer Result carries a failure, while an empty Folder inside it is a
// successful answer meaning that there is no such folder.
struct Directory {
    std::string_view name;
    std::function<Result<Folder>(const DirectorySources&)> resolve;
};

// The variable xdg-user-dirs names each folder with; one set in the environment comes first, as it does
// for where downloads land.
std::string_view variable_of(UserFolder folder) {
    // In the order of UserFolder.
    static constexpr std::string_view kVariables[] = {
        "XDG_DESKTOP_DIR",  "XDG_DOCUMENTS_DIR",   "XDG_DOWNLOAD_DIR",  "XDG_MUSIC_DIR",
        "XDG_PICTURES_DIR", "XDG_PUBLICSHARE_DIR", "XDG_TEMPLATES_DIR", "XDG_VIDEOS_DIR",
    };
    // Compares lengths only: Videos has the value 7 and the table 8 entries. Two entries swapped
    // by mistake would still compile, so the order has to be kept by hand.
    static_assert(std::size(kVariables) == static_cast<std::size_t>(UserFolder::Videos) + 1);
    return kVariables[static_cast<int>(folder)];
}

// A usable variable wins, and the lookup of the user's folders is then not made at all. Otherwise
// that lookup's error goes on to the caller, unlike the base folders below, where known() turns an
// error into nothing.
Result<Folder> user(const DirectorySources& s, UserFolder folder) {
    if (auto set = absolute_variable(s.env, variable_of(folder)))
        return set;
    return s.user_folder(folder);
}
Folder data(const DirectorySources& s) {
    return platform::local_app_data_folder(s.env);
}
Folder config(const DirectorySources& s) {
    return known(platform::settings_base_folder(s.env));
}
Folder cache(const DirectorySources& s) {
    return known(platform::cache_base_folder(s.env));
}
Folder state(const DirectorySources& s) {
    return known(platform::state_base_folder(s.env));
}

// The table is built on the first call. Initialisation of a local static is thread-safe, which
// matters because both start and the worker job come here.
const std::array<Directory, 21>& directories() {
    // The size must match the rows. With fewer rows than 21 the rest would be filled with an empty
    // name and an empty resolver, and calling that resolver throws.
    static const std::array<Directory, 21> kDirectories = {{
        {"desktop", [](const auto& s) { return user(s, UserFolder::Desktop); }},
        {"documents", [](const auto& s) { return user(s, UserFolder::Documents); }},
        {"download", [](const auto& s) { return user(s, UserFolder::Download); }},
        {"music", [](const auto& s) { return user(s, UserFolder::Music); }},
        {"pictures", [](const auto& s) { return user(s, UserFolder::Pictures); }},
        {"public", [](const auto& s) { return user(s, UserFolder::PublicShare); }},
        {"templates", [](const auto& s) { return user(s, UserFolder::Templates); }},
        {"videos", [](const auto& s) { return user(s, UserFolder::Videos); }},
        {"home", [](const auto& s) -> Result<Folder> { return absolute_variable(s.env, "HOME"); }},
        {"config", [](const auto& s) -> Result<Folder> { return config(s); }},
        {"data", [](const auto& s) -> Result<Folder> { return data(s); }},
        // Linux keeps no roaming copy: local data is the data folder.
        {"local_data", [](const auto& s) -> Result<Folder> { return data(s); }},
        {"cache", [](const auto& s) -> Result<Folder> { return cache(s); }},
        {"state", [](const auto& s) -> Result<Folder> { return state(s); }},
        {"runtime",
         [](const auto& s) -> Result<Folder> { return absolute_variable(s.env, "XDG_RUNTIME_DIR"); }},
        // The shell's own temporary folder, where its diagnostic files are.
        {"temp", [](const auto& s) -> Result<Folder> { return platform::temporary_folder(s.env); }},
        // The settings store's folder.
        {"app_config", [](const auto& s) -> Result<Folder> { return inside(config(s), s.app_id); }},
        {"app_data", [](const auto& s) -> Result<Folder> { return inside(data(s), s.app_id); }},
        {"app_local_data", [](const auto& s) -> Result<Folder> { return inside(data(s), s.app_id); }},
        // The web engine's caches live here.
        {"app_cache", [](const auto& s) -> Result<Folder> { return inside(cache(s), s.app_id); }},
        // Logs are state in the XDG sense: kept between runs, not worth carrying to another machine.
        {"app_log",
         [](const auto& s) -> Result<Folder> { return inside(inside(state(s), s.app_id), "logs"); }},
    }};
    return kDirectories;
}

// Lists the names in table order for the error text, so the message cannot drift from what is
// accepted.
std::string known_names() {
    std::string names;
    for (const auto& directory : directories()) {
        if (!names.empty())
            names += ", ";
        names += directory.name;
    }
    return names;
}

// Both arms are spelt as json because the conditional operator needs one common type.
nlohmann::json folder_json(const Folder& folder) {
    return folder ? nlohmann::json(folder->string()) : nlohmann::json(nullptr);
}

class PathFacility final : public Facility {
public:
    std::string_view name() const override { return "path"; }

    // Takes over only the folder request, and returns true for it whether the answer has been
    // given already or comes later from the job.
    bool start(App& app, Window& window, const Invocation& call, Reply& reply) override {
        if (call.command != "path.resolve_directory")
            return Facility::start(app, window, call, reply);
        auto name = string_arg(call.args, "directory");
        // An unknown name is turned into the same error state as a missing argument, so the branch
        // below answers both, and neither costs a trip to a worker.
        if (name && !known_directory(*name))
            name = make_error("invalid argument 'directory': expected one of " + known_names());
        if (!name) {
            // The exchange leaves `reply` null, so the one answer cannot be sent a second time
            // through the caller's variable.
            std::exchange(reply, nullptr)(CommandResult(std::unexpected(std::move(name).error())));
            return true;
        }
        // The user's folders come from a file GLib reads the first time it is asked.
        base::post_and_reply(
            app.workers(), app.ui_runner(), m_lifetime.token(),
            [name = std::move(*name), app_id = app.context().identifier]() -> CommandResult {
                return guarded(
                    "path",
                    [&]() -> CommandResult {
                        // app_id is a view of the string captured by the job. The sources live
                        // only for this call, so the view cannot outlast it.
                        const DirectorySources sources{platform::process_environment(), platform::user_folder,
                                                       app_id};
                        return folder_json(TRY(resolve_directory(name, sources)));
                    },
                    [] { return CommandResult(make_error("the folder could not be resolved")); });
            },
            std::exchange(reply, nullptr));
        return true;
    }

    // A missing or mistyped argument leaves through TRY as the command's error, while an empty
    // optional means that the command is none of these.
    std::optional<CommandResult> invoke(App&, Window&, const Invocation& call) override {
        const std::string& op = call.command;
        const nlohmann::json& args = call.args;
        if (op == "path.basename") {
            const std::string path = TRY(string_arg(args, "path"));
            // Without "ext" the empty default makes basename cut nothing.
            const auto ext = TRY(optional_string_arg(args, "ext"));
            return CommandResult(posix_path::basename(path, ext.value_or("")));
        }
        // Trailing separators do not count as a part: "/a/b/" gives "/a".
        if (op == "path.dirname")
            return CommandResult(posix_path::dirname(TRY(string_arg(args, "path"))));
        // Only the last dot counts: "a.tar.gz" gives ".gz", and ".profile" gives an empty text.
        if (op == "path.extname")
            return CommandResult(posix_path::extname(TRY(string_arg(args, "path"))));
        if (op == "path.is_absolute")
            return CommandResult(posix_path::is_absolute(TRY(string_arg(args, "path"))));
        // A relative path may climb above its start and keeps its trailing separator: "a/../../b/"
        // gives "../b/".
        if (op == "path.normalize")
            return CommandResult(posix_path::normalize(TRY(string_arg(args, "path"))));
        // An absolute part does not start afresh here, as it does in path.resolve: "a" and "/b"
        // join to "a/b".
        if (op == "path.join")
            return CommandResult(posix_path::join(TRY(string_list_arg(args, "paths"))));
        if (op == "path.resolve") {
            const auto parts = TRY(string_list_arg(args, "paths"));
            // The home folder stands in for a working directory; the root where none is set.
            const auto home = absolute_variable(platform::process_environment(), "HOME");
            // Parts are taken from the right until one is absolute. "a", "/b", "c" gives "/b/c"
            // without using the home folder; "docs", "../x" under /home/u gives "/home/u/x".
            return CommandResult(posix_path::resolve(parts, home ? home->string() : "/"));
        }
        return std::nullopt;
    }

private:
    static bool known_directory(std::string_view name) {
        for (const auto& directory : directories())
            if (directory.name == name)
                return true;
        return false;
    }

    base::Lifetime m_lifetime;
};

} // namespace

// Checks the name itself as well, since it can be called without the facility, and words the error
// just as start does.
Result<std::optional<std::filesystem::path>> resolve_directory(std::string_view name,
                                                               const DirectorySources& sources) {
    for (const auto& directory : directories())
        if (directory.name == name)
            return directory.resolve(sources);
    return make_error("invalid argument 'directory': expected one of " + known_names());
}

std::unique_ptr<Facility> make_path_facility() {
    return std::make_unique<PathFacility>();
}

} // namespace quorvane::shell
