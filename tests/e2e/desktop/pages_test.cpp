// What pages in the window may do through window.quorvane, by where they come from, and what the
// window does for them: the connection commands, the settings store, notifications, window operations
// and downloads. The pages are ours, served on loopback; their script makes the calls as it loads and
// reports every outcome back to its server.

#include <optional>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

constexpr int kEnginePort = 47831;

// A page that runs `calls` (a JS array of {command, args}) one by one, reporting each as
// "call:<command>", then `after` (JS), then reports "done".
std::string calls_page(const std::string& calls, const std::string& after = "") {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script>
(async () => {
  await runCalls()" +
           calls + R"();
  )" + after +
           R"(
  await report('done');
})();
</script></body></html>)";
}

// The operations the permission set decides on, and the page's own notification interface.
const std::string kBattery = R"([
  {command: 'store.set', args: {key: 'e2e-note', value: {n: 1}}},
  {command: 'store.get', args: {key: 'e2e-note'}},
  {command: 'notification.notify', args: {title: 'Bridge title', body: 'Bridge body'}},
  {command: 'window.set_size', args: {width: 500, height: 600}},
  {command: 'window.close', args: {}},
  {command: 'get_server_url', args: {}}
])";
// Pages may ask for it only on a user gesture, so it waits for a click.
const std::string kWebNotification = R"(
  document.body.style.minHeight = '100vh';
  document.body.addEventListener('click', async () => {
    const permission = await Notification.requestPermission();
    if (permission === 'granted') new Notification('Web title', {body: 'Web body'});
    await report('web-notification', permission);
  });
)";

class Pages : public ShellTest {
protected:
    // Pages on the local engine's well-known port carry this run's mark in their address, and only
    // their reports count: a shell of another session on this machine may open the same port.
    std::string run_mark() const { return "run=" + m_scratch.root().filename().string(); }

    json wait_call(const TestServer& server, const std::string& command) {
        auto report = server.wait_for_report("call:" + command, 30s, run_mark());
        if (!report) {
            ADD_FAILURE() << "the page did not report " << command;
            return json::object();
        }
        return (*report)["data"];
    }

    // A click in the middle of the window.
    void click_into(App& app) {
        const WindowInfo window = wait_for_window(app);
        m_display.click(window.x + window.width / 2, window.y + window.height / 2);
    }
};

bool refused(const json& outcome) {
    return outcome.value("ok", true) == false &&
           outcome.value("error", "").find("not allowed") != std::string::npos;
}

TEST_F(Pages, PageOfTheLocalEngineUsesStoreAndNotificationsButCannotCloseOrResize) {
    NotificationServer notifications;
    ASSERT_TRUE(notifications.owned()) << "cannot own org.freedesktop.Notifications on the session bus";
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    TestServer& engine = start_server({.port = kEnginePort});
    engine.add_page("index", calls_page(kBattery, kWebNotification));

    const std::string address = loopback_url(kEnginePort) + "/?" + run_mark();
    App& app = start_app({{"QUORVANE_URL", address}});
    ASSERT_TRUE(engine.wait_for_report("done", 40s, run_mark())) << "the page did not finish\n"
                                                                 << app.output();

    EXPECT_EQ(wait_call(engine, "store.set"), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(wait_call(engine, "store.get"), (json{{"ok", true}, {"value", {{"n", 1}}}}));
    // Answered with the id the notification server gave it.
    const json notified = wait_call(engine, "notification.notify");
    EXPECT_EQ(notified.value("ok", false), true) << notified.dump();
    EXPECT_PRED1(refused, wait_call(engine, "window.set_size"));
    EXPECT_PRED1(refused, wait_call(engine, "window.close"));
    EXPECT_EQ(wait_call(engine, "get_server_url"), (json{{"ok", true}, {"value", address}}));
    click_into(app);
    auto permission = engine.wait_for_report("web-notification", 20s, run_mark());
    ASSERT_TRUE(permission.has_value()) << "the page's notification request did not settle";
    EXPECT_EQ((*permission)["data"], "granted");

    ASSERT_TRUE(wait_until([&] { return notifications.received().size() >= 2; }, 10s))
        << "expected two notifications, got " << notifications.received().size();
    const auto shown = notifications.received();
    EXPECT_EQ(shown[0].app_name, "Quorvane");
    EXPECT_EQ(shown[0].summary, "Bridge title");
    EXPECT_EQ(shown[0].body, "Bridge body");
    EXPECT_EQ(notified.value("value", json()), shown[0].id);
    EXPECT_EQ(shown[1].summary, "Web title");
    EXPECT_EQ(shown[1].body, "Web body");
    // Both name the desktop entry, so the server shows them under the app's own name and icon.
    for (const auto& notification : shown) {
        EXPECT_EQ(notification.desktop_entry, "app.quorvane.desktop");
        EXPECT_EQ(notification.icon, "app.quorvane.desktop");
    }

    // The refused operations did nothing to the window.
    const WindowInfo window = wait_for_window(app);
    EXPECT_TRUE(window.viewable);
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 860);
    end_shell(app);
}

TEST_F(Pages, PageOnAnotherPortGetsNone) {
    NotificationServer notifications;
    ASSERT_TRUE(notifications.owned());
    TestServer& other = start_server();
    other.add_page("index",
                   calls_page(kBattery.substr(0, kBattery.size() - 1) +
                                  ", {command: 'set_server_url', args: {url: 'http://127.0.0.1:9/'}}]",
                              kWebNotification));

    const std::string page = "/?" + run_mark();
    App& app = start_app({{"QUORVANE_URL", other.url() + page}});
    ASSERT_TRUE(other.wait_for_report("done", 40s, run_mark())) << "the page did not finish\n"
                                                                << app.output();

    for (const char* command : {"store.set", "store.get", "notification.notify", "window.set_size",
                                "window.close", "get_server_url", "set_server_url"}) {
        SCOPED_TRACE(command);
        EXPECT_PRED1(refused, wait_call(other, command));
    }
    click_into(app);
    auto permission = other.wait_for_report("web-notification", 20s, run_mark());
    ASSERT_TRUE(permission.has_value()) << "the page's notification request did not settle";
    EXPECT_EQ((*permission)["data"], "denied");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(notifications.received().empty()) << "a page of another port showed a notification";
    EXPECT_FALSE(fs::exists(m_scratch.settings_file())) << "a page of another port changed the settings";
    EXPECT_EQ(other.count("request", page), 1) << "the window was navigated away or reloaded";
    end_shell(app);
}

// set_server_url from the local engine's page: stored trimmed and without trailing slashes, the window
// goes there at once, the override keeps winning for get_server_url in this run, and the next start
// without the override uses the stored address.
TEST_F(Pages, SetServerUrlMovesTheWindowAndTheNextStartUsesTheAddress) {
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    TestServer& engine = start_server({.port = kEnginePort});
    TestServer& chosen = start_server();
    const std::string address = loopback_url(kEnginePort) + "/?" + run_mark();
    const std::string second = "/second?" + run_mark();
    engine.add_page("index", calls_page("[{command: 'set_server_url', args: {url: '  " +
                                        loopback_url(kEnginePort) + second + "///  '}}]"));
    engine.add_page("second",
                    calls_page("[{command: 'get_server_url', args: {}}, {command: 'set_server_url', "
                               "args: {url: '\\t" +
                               chosen.url() + "/ '}}]"));
    chosen.add_page("index", calls_page("[]"));

    App& app = start_app({{"QUORVANE_URL", address}});
    ASSERT_TRUE(engine.wait_for_request(second, 40s)) << "set_server_url did not move the window\n"
                                                      << app.output();
    EXPECT_EQ(wait_call(engine, "get_server_url"), (json{{"ok", true}, {"value", address}}))
        << "the override no longer wins after set_server_url";
    ASSERT_TRUE(chosen.wait_for_request("/", 30s)) << "the window did not move to the chosen server";

    const json settings = json::parse(read_file(m_scratch.settings_file()), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << "no settings file at " << m_scratch.settings_file();
    EXPECT_EQ(settings.value("serverUrl", ""), chosen.url());
    end_shell(app);

    fs::remove(m_scratch.status_file());
    const int shown_before = chosen.count("request", "/");
    App& next = start_app({});
    EXPECT_TRUE(wait_until([&] { return chosen.count("request", "/") > shown_before; }, 40s))
        << "the next start did not open the stored address\n"
        << next.output();
    EXPECT_EQ(status_file(), "url=" + chosen.url() + " local=true healthy=true\n");
    end_shell(next);
}

// The user connects from the boot page's form, typing into the real window.
TEST_F(Pages, BootPageFormConnectsTheWindowToTheTypedAddress) {
    TestServer& chosen = start_server();
    chosen.add_page("index", calls_page("[]"));
    // A dark desktop: the form's colours below are its dark ones.
    Env env = gtk_theme(true);
    env["QUORVANE_URL"] = loopback_url(free_port());
    App& app = start_app(env, shell_without_engine("app-no-engine"));

    // The form shows after the failure event, or at the latest by the page's own 25 s fallback.
    ASSERT_TRUE(wait_until([&] { return boot_form_shown(app); }, 40s, 250ms))
        << "the boot page never showed its connect form";
    ASSERT_TRUE(wait_until([&] { return setup_finished(app); }, 30s, 100ms))
        << "the window never got the focus";
    const WindowInfo window = wait_for_window(app);

    // The address field is the page's first focusable element: Tab gives it the focus, and its focus
    // border (#4d94ff, a blue nothing else on the page has) shows where it really is.
    m_display.press_key("Tab");
    Display::Run border;
    ASSERT_TRUE(wait_until(
        [&] {
            border = m_display.longest_run(window.id, [](int r, int g, int b) {
                return r >= 71 && r <= 83 && g >= 140 && g <= 156 && b >= 245;
            });
            return border.length >= 200;
        },
        10s, 100ms))
        << "the address field never showed its focus";
    const int x = window.x + border.x + border.length / 2;
    const int field_y = window.y + border.y + 20;
    // The page takes what is typed only once it has filled the field with the address in effect (light
    // text, where the placeholder is grey); until then Enter does nothing and the filling would
    // overwrite what was typed.
    ASSERT_TRUE(wait_until(
        [&] {
            return m_display.count_pixels(
                       window.id, border.x, border.y + 4, border.length, 32,
                       [](int r, int g, int b) { return r >= 215 && g >= 215 && b >= 215; }) > 20;
        },
        20s, 100ms))
        << "the address field was never filled in";

    // An address of another scheme is refused: nothing is stored and the window stays.
    m_display.click(x, field_y);
    m_display.press_key("ctrl+a");
    m_display.type_text("ftp://127.0.0.1/");
    m_display.press_key("Return");
    // The refusal shows as the form's error line (#ff8fa3).
    EXPECT_TRUE(wait_until(
        [&] {
            return m_display.count_pixels(window.id, 0, 0, window.width, window.height,
                                          [](int r, int g, int b) {
                                              return r >= 230 && g >= 115 && g <= 165 && b >= 135 && b <= 185;
                                          }) > 10;
        },
        10s, 100ms))
        << "the refusal was never shown";
    EXPECT_FALSE(fs::exists(m_scratch.settings_file()));
    EXPECT_TRUE(boot_form_shown(app));

    m_display.click(x, field_y);
    m_display.press_key("ctrl+a");
    m_display.type_text("  " + chosen.url() + "/  ");
    m_display.press_key("Return");
    ASSERT_TRUE(chosen.wait_for_request("/", 20s)) << "the window did not go to the typed address";
    const json settings = json::parse(read_file(m_scratch.settings_file()), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << "no settings file at " << m_scratch.settings_file();
    EXPECT_EQ(settings.value("serverUrl", ""), chosen.url());
    end_shell(app);
}

TEST_F(Pages, FinishedDownloadLandsInTheDownloadFolderAndThePageHearsOfIt) {
    // A server the shell shows at once (loopback, but not the local engine's address).
    TestServer& server = start_server({.hosts = {"127.0.0.2"}});
    server.add_page("index", kTwoDownloadsPage);

    App& app = start_app({{"QUORVANE_URL", server.url("127.0.0.2")}});
    auto downloaded = server.wait_for_report("downloaded", 40s);
    ASSERT_TRUE(downloaded.has_value()) << "the page heard of no download\n" << app.output();

    const fs::path path = m_scratch.downloads() / "report.pdf";
    EXPECT_EQ((*downloaded)["data"], (json{{"name", "report.pdf"}, {"path", path.string()}}));
    EXPECT_EQ(read_file(path), "%PDF-1.4\n% quorvane e2e download\n%%EOF\n");
    // The user's file, with the modes the user's own programs give theirs: the shell's web data is
    // private, its downloads are not.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(server.count("request", "/broken-download/report.pdf"), 1);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(server.reports("downloaded").size(), 1u) << "the failed download was announced too";
    end_shell(app);
}

// The Cookie header of the first request for `path`, once it has come.
std::optional<std::string> cookie_sent(const TestServer& server, const std::string& path,
                                       Clock::duration timeout) {
    std::optional<std::string> cookie;
    wait_until(
        [&] {
            for (const auto& entry : server.log())
                if (entry.value("kind", "") == "request" && entry.value("path", "") == path) {
                    cookie = entry.value("cookie", "");
                    return true;
                }
            return false;
        },
        timeout);
    return cookie;
}

// Every folder below `root` (itself included) that is not 0700 and every file that is not 0600, with
// its mode; and how many files there are.
std::pair<std::vector<std::string>, int> not_private(const fs::path& root) {
    std::vector<std::string> wrong;
    int files = 0;
    auto check = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return;
        const mode_t mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode))
            ++files;
        if ((S_ISDIR(st.st_mode) && mode != 0700) || (S_ISREG(st.st_mode) && mode != 0600) ||
            !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
            std::ostringstream line;
            line << std::oct << mode << " " << path.string();
            wrong.push_back(line.str());
        }
    };
    std::error_code error;
    check(root);
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        check(it->path());
    return {wrong, files};
}

TEST_F(Pages, SignInCookieOutlivesARestartInPrivateFolders) {
    TestServer& server = start_server({.hosts = {"127.0.0.2"}});
    // The page asks once more after loading, so the test knows the cookie was taken.
    server.add_page("index", R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
</head><body><script>fetch('/taken?' + location.search.slice(1));</script></body></html>)");

    // What an earlier version left: WebKit's data under the application's id in the user's data folder,
    // and a cache, both with the modes of the user's ordinary files.
    const fs::path earlier = m_scratch.data() / "app.quorvane.desktop";
    const fs::path data = m_scratch.data() / "Quorvane" / "webkit";
    const fs::path cache = m_scratch.cache() / "app.quorvane.desktop";
    for (const fs::path& file :
         {earlier / "localstorage" / "earlier.localstorage", cache / "WebKitCache" / "old"}) {
        write_file(file, "kept");
        fs::permissions(file, fs::perms(0644));
        fs::permissions(file.parent_path(), fs::perms(0755));
        fs::permissions(file.parent_path().parent_path(), fs::perms(0755));
    }

    App& first = start_app({{"QUORVANE_URL", server.url("127.0.0.2") + "/?set-cookie=qv-session=signed-in"}});
    const auto taken = cookie_sent(server, "/taken?set-cookie=qv-session=signed-in", 40s);
    ASSERT_TRUE(taken.has_value()) << "the first run's page did not load\n" << first.output();
    ASSERT_EQ(*taken, "qv-session=signed-in") << "the cookie was not taken in the first run";
    end_shell(first);

    App& second = start_app({{"QUORVANE_URL", server.url("127.0.0.2") + "/?second-run"}});
    const auto cookie = cookie_sent(server, "/?second-run", 40s);
    ASSERT_TRUE(cookie.has_value()) << "the second run's page was not asked for\n" << second.output();
    EXPECT_EQ(*cookie, "qv-session=signed-in") << "the sign-in did not outlive the restart";
    ASSERT_TRUE(cookie_sent(server, "/taken?second-run", 20s).has_value());
    end_shell(second);

    // The earlier data moved with the sign-in, and what WebKit keeps is the user's alone: its folders,
    // the files its network process wrote and those an earlier version left.
    EXPECT_EQ(read_file(data / "localstorage" / "earlier.localstorage"), "kept");
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_TRUE(fs::is_regular_file(data / "cookies.sqlite"));
    for (const fs::path& root : {data, cache}) {
        const auto [wrong, files] = not_private(root);
        EXPECT_GT(files, 0) << "nothing was kept in " << root;
        EXPECT_TRUE(wrong.empty()) << "not private:\n" << json(wrong).dump(1);
    }
}

// A data directory named by QUORVANE_DATA_DIR is a profile of its own: it keeps its web data there and
// takes nothing of what the default profile had.
TEST_F(Pages, DataDirectoryOfItsOwnLeavesTheEarlierWebDataAlone) {
    TestServer& server = start_server({.hosts = {"127.0.0.2"}});
    server.add_page("index", "<!doctype html><title>Quorvane</title><p>profile");
    const fs::path earlier =
        m_scratch.data() / "app.quorvane.desktop" / "localstorage" / "earlier.localstorage";
    write_file(earlier, "kept");
    const fs::path profile = m_scratch.root() / "profile";

    App& app = start_app(
        {{"QUORVANE_URL", server.url("127.0.0.2") + "/?profile"}, {"QUORVANE_DATA_DIR", profile.string()}});
    ASSERT_TRUE(server.wait_for_request("/?profile", 40s)) << app.output();
    end_shell(app);

    EXPECT_EQ(read_file(earlier), "kept");
    EXPECT_TRUE(fs::is_regular_file(profile / "webkit" / "cookies.sqlite"));
    EXPECT_FALSE(fs::exists(profile / "webkit" / "localstorage" / "earlier.localstorage"));
}

} // namespace
} // namespace qv::e2e
