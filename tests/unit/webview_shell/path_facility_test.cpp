/*
 * Tests directory lookup and the path commands at two levels. The first test calls
 * resolve_directory directly with made-up environments and a stub for the user's folders, so its
 * expected paths don't depend on the machine. The others go through a facility: they build a fake
 * app and window, hand start an Invocation and a Reply, then inspect what the reply stored. Text
 * operations and refused arguments must be answered before start returns, while a valid directory
 * request may need the UI queue run first. The reply lambdas write to locals by reference, so
 * those locals must outlive any pending reply.
 */
#include "webview_shell/path_facility.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "result_matchers.h"
#include "shell_fakes.h"

namespace quorvane::shell {
namespace {

using platform::UserFolder;
using test_support::FakeApp;
using test_support::Log;
using test_support::Succeeded;
using Folder = std::optional<std::filesystem::path>;

TEST(PathFacilityTest, ResolvesFoldersFromTheEnvironmentAndTheUsersFolders) {
    // Most variables have a distinct value, so a lookup that read the wrong one would show up in
    // the result. For example, app_log must come out as /st, then app.test, then logs, which
    // proves it starts from XDG_STATE_HOME and not from the data or cache folder.
    const platform::MapEnvironment full({{"HOME", "/home/u"},
                                         {"XDG_CONFIG_HOME", "/cfg"},
                                         {"XDG_DATA_HOME", "/dat"},
                                         {"XDG_CACHE_HOME", "/cch"},
                                         {"XDG_STATE_HOME", "/st"},
                                         {"XDG_RUNTIME_DIR", "/run/user/1"},
                                         {"TMPDIR", "/scratch"},
                                         {"XDG_MUSIC_DIR", "/media/music"},
                                         {"XDG_VIDEOS_DIR", "relative/videos"}});
    // Only HOME, and XDG variables that the base directory rules ignore (relative ones).
    const platform::MapEnvironment home_only(
        {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_RUNTIME_DIR", "run"}});
    // Without even HOME there is no base to build on. The app folders must then be nullopt too,
    // not a bare relative "app.test".
    const platform::MapEnvironment empty;
    // Stands in for the desktop's own folder settings. An empty Folder inside a successful Result
    // means "not set", which differs from a lookup that failed.
    const auto user_folders = [](UserFolder folder) -> Result<Folder> {
        if (folder == UserFolder::Download)
            return Folder("/home/u/Téléchargements");
        return Folder(); // the desktop names no other
    };
    // Each row refers to its environment instead of copying it, so the three maps above must stay
    // alive while the rows are used.
    struct Case {
        const platform::Environment& env;
        const char* name;
        Folder expected;
    } cases[] = {
        {full, "download", "/home/u/Téléchargements"},
        {full, "documents", std::nullopt},
        // The environment's variable comes before the file, as for where downloads land; a relative
        // one counts as none.
        {full, "music", "/media/music"},
        {full, "videos", std::nullopt},
        {full, "home", "/home/u"},
        {full, "config", "/cfg"},
        {full, "data", "/dat"},
        {full, "local_data", "/dat"},
        {full, "cache", "/cch"},
        {full, "state", "/st"},
        {full, "runtime", "/run/user/1"},
        {full, "temp", "/scratch"},
        {full, "app_config", "/cfg/app.test"},
        {full, "app_data", "/dat/app.test"},
        {full, "app_local_data", "/dat/app.test"},
        {full, "app_cache", "/cch/app.test"},
        {full, "app_log", "/st/app.test/logs"},
        {home_only, "config", "/home/u/.config"},
        {home_only, "app_config", "/home/u/.config/app.test"},
        {home_only, "data", "/home/u/.local/share"},
        {home_only, "cache", "/home/u/.cache"},
        {home_only, "app_log", "/home/u/.local/state/app.test/logs"},
        {home_only, "runtime", std::nullopt},
        {home_only, "temp", "/tmp"},
        {empty, "home", std::nullopt},
        {empty, "app_config", std::nullopt},
        {empty, "app_data", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DirectorySources sources{c.env, user_folders, "app.test"};
        auto folder = resolve_directory(c.name, sources);
        // A folder that can't be determined still counts as success with nullopt inside. Only a
        // name outside the known list is an error, as checked below the loop.
        ASSERT_THAT(folder, Succeeded());
        EXPECT_EQ(*folder, c.expected);
    }
    const DirectorySources sources{full, user_folders, "app.test"};
    // The known name is "download", so this near miss must be refused and not matched loosely.
    auto unknown = resolve_directory("Downloads", sources);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_THAT(
        unknown.error().message,
        testing::StartsWith("invalid argument 'directory': expected one of desktop, documents, download"));
    // The first check pins only the start of the list of names; this one shows that the app
    // folders are in it too.
    EXPECT_THAT(unknown.error().message, testing::HasSubstr("app_log"));
}

struct Call {
    const char* command;
    const char* args;
    // The answer, or the error's message.
    std::optional<nlohmann::json> value;
    // Each row fills either this or value. The loop looks at error first and dereferences value
    // only when error is empty.
    std::optional<std::string> error;
};

// The facility reads each operation's arguments, refuses wrong ones by name, and answers the rest.
TEST(PathFacilityTest, ChecksArgumentsAndAnswersWithText) {
    // Joining "/a", "b" and "../c" gives /a/b/../c, which normalizes to /a/c. A null "ext" counts
    // as left out, so the suffix stays, while a number is refused. Array elements are checked one
    // by one: a single 1 or null spoils the whole list.
    const Call calls[] = {
        {"path.join", R"({"paths": ["/a", "b", "../c"]})", "/a/c", {}},
        {"path.join", R"({"paths": []})", ".", {}},
        {"path.join", R"({})", {}, "missing required argument 'paths'"},
        {"path.join", R"({"paths": "/a"})", {}, "invalid argument 'paths': expected an array of strings"},
        {"path.join",
         R"({"paths": ["/a", 1]})",
         {},
         "invalid argument 'paths': expected an array of strings"},
        {"path.resolve", R"({"paths": ["/x", "y"]})", "/x/y", {}},
        {"path.resolve",
         R"({"paths": [null]})",
         {},
         "invalid argument 'paths': expected an array of strings"},
        {"path.basename", R"({"path": "/a/b.txt", "ext": ".txt"})", "b", {}},
        {"path.basename", R"({"path": "/a/b.txt", "ext": null})", "b.txt", {}},
        {"path.basename",
         R"({"path": "/a/b.txt", "ext": 3})",
         {},
         "invalid argument 'ext': expected a string"},
        {"path.dirname", R"({"path": "/a/b"})", "/a", {}},
        {"path.dirname", R"({"path": ["/a"]})", {}, "invalid argument 'path': expected a string"},
        {"path.extname", R"({"path": "a.tar.gz"})", ".gz", {}},
        {"path.extname", R"({})", {}, "missing required argument 'path'"},
        {"path.is_absolute", R"({"path": "/a"})", true, {}},
        {"path.is_absolute", R"({"path": "a"})", false, {}},
        {"path.normalize", R"({"path": "/a/../.."})", "/", {}},
        {"path.resolve_directory", R"({})", {}, "missing required argument 'directory'"},
        {"path.resolve_directory",
         R"({"directory": 1})",
         {},
         "invalid argument 'directory': expected a string"},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        Log log;
        FakeApp app(log);
        auto& window = app.add_window("main");
        auto facility = make_path_facility();
        std::optional<CommandResult> answer;
        Reply reply = [&](CommandResult result) { answer = std::move(result); };
        // start returns true when the facility takes the command, even if the arguments are wrong;
        // the refusal arrives through the reply.
        ASSERT_TRUE(facility->start(
            app, window, Invocation{c.command, nlohmann::json::parse(c.args), "main", "", true}, reply));
        ASSERT_TRUE(answer.has_value()) << "no answer at once";
        if (c.error) {
            ASSERT_FALSE(answer->has_value());
            EXPECT_EQ(answer->error().message, *c.error);
        } else {
            ASSERT_THAT(*answer, Succeeded());
            EXPECT_EQ(**answer, *c.value);
        }
    }
}

// A known folder is answered later, from a worker, on the UI thread; other areas are not the facility's.
TEST(PathFacilityTest, ResolvesAFolderOffTheUiThread) {
    Log log;
    FakeApp app(log);
    // The identifier becomes the last part of the app folders, so it has to be set before start
    // for the "/app.test" check below to hold.
    app.mutable_context().identifier = "app.test";
    auto& window = app.add_window("main");
    auto facility = make_path_facility();
    std::optional<CommandResult> answer;
    Reply reply = [&](CommandResult result) { answer = std::move(result); };
    ASSERT_TRUE(facility->start(
        app, window, Invocation{"path.resolve_directory", {{"directory", "app_cache"}}, "main", "", true},
        reply));
    // Waits at most 200 rounds of 10 ms, about two seconds, and stops at the first answer. The
    // reply runs inside run_until_idle on this thread, so answer needs no lock.
    for (int i = 0; i < 200 && !answer; ++i) {
        app.ui.run_until_idle();
        if (!answer)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(answer.has_value());
    ASSERT_THAT(*answer, Succeeded());
    ASSERT_TRUE((*answer)->is_string()) << (*answer)->dump();
    // Only the ending is compared, because this test supplies no environment and the cache folder
    // in front of it can differ between machines.
    EXPECT_THAT((*answer)->get<std::string>(), testing::EndsWith("/app.test"));

    Reply unused = [](CommandResult) {};
    EXPECT_FALSE(facility->start(
        app, window, Invocation{"window.title", nlohmann::json::object(), "main", "", true}, unused));
    // A facility that turns a command down must leave the reply callable, so that the caller can
    // still use it.
    EXPECT_TRUE(unused != nullptr);
}

} // namespace
} // namespace quorvane::shell
