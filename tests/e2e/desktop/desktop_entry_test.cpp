// What the desktop hands the running shell from outside its window: the ways to quit it without a tray
// (Ctrl+Q, the `app.quit` action on the session bus, a later start with --quit, which the desktop
// entry's Quit action runs), `mailto:` links opened through the desktop's default mail handler, and
// clicks on the notifications its pages show.

#include <regex>
#include <signal.h>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

constexpr int kEnginePort = 47831;
constexpr const char* kAppId = "app.quorvane.desktop";

// A page that hears the shell's window events and reports them, then calls the shell once (so that it
// counts as listening) and reports "ready".
const std::string kListeningPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body style="min-height: 100vh"><script>
window.addEventListener('quorvane:mailto', (e) => report('mailto', e.detail));
window.addEventListener('quorvane:notification-clicked', (e) => report('notification-clicked', e.detail));
(async () => {
  await call('notification.notify', {title: 'New mail', body: 'From Ann', tag: 'message-42'});
  await report('ready');
})();
document.body.addEventListener('click', async () => {
  if (await Notification.requestPermission() !== 'granted') return;
  const shown = new Notification('Web mail', {body: 'From Bo', tag: 'web-7'});
  shown.onclick = () => report('web-notification-click', shown.tag);
  await report('web-notification');
});
</script></body></html>)";

class DesktopEntry : public ShellTest {
protected:
    std::string run_mark() const { return "run=" + m_scratch.root().filename().string(); }

    // The shell on a sample engine that it launches itself, its page loaded and its start finished.
    // Returns the engine's pid.
    int start_with_engine(const Env& extra = {}) {
        const int port = free_port();
        Env env = reporting_env(loopback_url(port));
        env.insert(extra.begin(), extra.end());
        App& app = start_app(env);
        static const std::regex spawned("spawned ok: pid=([0-9]+)");
        std::smatch match;
        std::string status;
        if (!wait_until(
                [&] {
                    status = status_file();
                    return std::regex_match(status, match, spawned);
                },
                30s)) {
            ADD_FAILURE() << "no engine was launched; status file: '" << status << "'\n" << app.output();
            return -1;
        }
        EXPECT_TRUE(wait_until([&] { return !engine_events(events_file(), "page:loaded").empty(); }, 30s))
            << "the engine's page did not load\n"
            << app.output();
        EXPECT_TRUE(wait_until([&] { return setup_finished(app); }, 30s)) << app.output();
        m_engine_port = port;
        return std::stoi(match[1].str());
    }

    // The shell's environment, with the build's application folder on PATH for the desktop entry's
    // `Exec` and no desktop named, so that xdg-utils take the desktop-neutral way.
    Env handler_env(const std::string& address) const {
        Env env = m_scratch.environment();
        env["QUORVANE_URL"] = address;
        env["PATH"] = app_dir().string() + ":" + env["PATH"];
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "KDE_FULL_SESSION", "BROWSER"})
            env.erase(name);
        return env;
    }

    CommandOutcome run_tool(const std::string& program, const std::vector<std::string>& args,
                            const Env& env) {
        return run_command(program, args, env, m_scratch.root(), 60s);
    }

    int m_engine_port = 0;
};

// Every way to quit runs the regular exit: the shell ends with code 0 and its engine is asked to stop
// (and stops) on the way.
enum class QuitWay { CtrlQ, QuitOption, QuitOptionWithoutSessionBus, QuitAction };

class Quit : public DesktopEntry, public ::testing::WithParamInterface<QuitWay> {};

TEST_P(Quit, EndsTheShellTheRegularWayWithItsEngineStopped) {
    // Without a session bus the later start hands over through the lock file's socket.
    Env without_bus;
    if (GetParam() == QuitWay::QuitOptionWithoutSessionBus)
        without_bus["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    const int engine = start_with_engine(without_bus);
    ASSERT_GT(engine, 0);
    App& shell = *m_apps.back();

    switch (GetParam()) {
    case QuitWay::CtrlQ:
        m_display.press_key("ctrl+q");
        break;
    case QuitWay::QuitOption:
    case QuitWay::QuitOptionWithoutSessionBus: {
        // What the desktop entry's Quit action runs.
        Env env = m_scratch.environment();
        for (const auto& [name, value] : without_bus)
            env[name] = value;
        const auto second = run_tool((app_dir() / "quorvane-desktop").string(), {"--quit"}, env);
        EXPECT_EQ(second.exit_code, 0) << second.output;
        break;
    }
    case QuitWay::QuitAction: {
        const auto activated = run_tool(QV_GAPPLICATION, {"action", kAppId, "quit"}, m_scratch.environment());
        EXPECT_EQ(activated.exit_code, 0) << activated.output;
        break;
    }
    }

    EXPECT_EQ(wait_for_exit_code(shell), 0);
    EXPECT_FALSE(process_alive(engine)) << "the engine outlived the shell";
    EXPECT_NE(read_file(m_scratch.tmp() / "quorvane-engine-stdout.log").find("SIGTERM, stopping"),
              std::string::npos)
        << "the engine was not asked to stop";
    EXPECT_TRUE(wait_until([&] { return !port_open("127.0.0.1", m_engine_port); }, 5s));
    EXPECT_TRUE(m_display.app_windows().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, Quit,
                         ::testing::Values(QuitWay::CtrlQ, QuitWay::QuitOption,
                                           QuitWay::QuitOptionWithoutSessionBus, QuitWay::QuitAction),
                         [](const auto& info) {
                             switch (info.param) {
                             case QuitWay::CtrlQ:
                                 return "CtrlQ";
                             case QuitWay::QuitOption:
                                 return "QuitOption";
                             case QuitWay::QuitOptionWithoutSessionBus:
                                 return "QuitOptionWithoutSessionBus";
                             case QuitWay::QuitAction:
                                 return "QuitAction";
                             }
                             return "";
                         });

TEST_F(DesktopEntry, QuitWithoutARunningShellStartsNothingAndEndsWithZero) {
    const auto outcome =
        run_tool((app_dir() / "quorvane-desktop").string(), {"--quit"}, m_scratch.environment());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("not running"), std::string::npos) << outcome.output;
    EXPECT_TRUE(m_display.app_windows().empty());
    EXPECT_FALSE(fs::exists(m_scratch.status_file())) << "an engine was started";
}

// Made the default mail handler with xdg-mime, the desktop entry gets mailto: links from xdg-open: the
// first starts the shell, a later one is handed over, and each address reaches the server's page once,
// as the window event quorvane:mailto, though the first came before that page was there. An address
// with a control character is refused by the start that got it and reaches nobody.
TEST_F(DesktopEntry, MailtoLinksOpenedWithXdgOpenReachTheServersPageOnceEach) {
    TestServer& server = start_server();
    server.add_page("index", kListeningPage);
    const std::string address = server.url() + "/?" + run_mark();
    const Env env = handler_env(address);
    fs::create_directories(m_scratch.data() / "applications");
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "packaging" / "app.quorvane.desktop.desktop",
                  m_scratch.data() / "applications" / "app.quorvane.desktop.desktop");

    const auto made_default =
        run_tool(QV_XDG_MIME, {"default", "app.quorvane.desktop.desktop", "x-scheme-handler/mailto"}, env);
    ASSERT_EQ(made_default.exit_code, 0) << made_default.output;
    const auto query = run_tool(QV_XDG_MIME, {"query", "default", "x-scheme-handler/mailto"}, env);
    ASSERT_EQ(query.output, "app.quorvane.desktop.desktop\n");

    // xdg-open waits for the program it starts, the shell here, so it runs beside the test.
    Process first(QV_XDG_OPEN, {"mailto:first@example.org"}, env, m_scratch.root(),
                  m_scratch.root() / "xdg-open-first");
    auto delivered = server.wait_for_report("mailto", 40s, run_mark());
    ASSERT_TRUE(delivered.has_value()) << "the first address did not reach the page\n" << first.output();
    EXPECT_EQ((*delivered)["data"], "mailto:first@example.org");
    ASSERT_EQ(m_display.app_windows().size(), 1u);

    // Hidden, the window comes back with the next address.
    m_display.request_close(m_display.app_windows().front().id);
    ASSERT_TRUE(wait_until(
        [&] { return m_display.app_windows().empty() || !m_display.app_windows()[0].viewable; }, 10s));
    const auto second =
        run_tool(QV_XDG_OPEN, {"mailto:second@example.org?subject=Hello%20there&cc=c@example.org"}, env);
    EXPECT_EQ(second.exit_code, 0) << second.output;
    ASSERT_TRUE(wait_until([&] { return server.reports("mailto", run_mark()).size() >= 2; }, 20s));
    EXPECT_EQ(server.reports("mailto", run_mark())[1]["data"],
              "mailto:second@example.org?subject=Hello%20there&cc=c@example.org");
    EXPECT_TRUE(wait_until(
        [&] {
            const auto windows = m_display.app_windows();
            return windows.size() == 1 && windows[0].viewable;
        },
        10s))
        << "the window did not come back";

    const auto refused = run_tool((app_dir() / "quorvane-desktop").string(),
                                  {"mailto:third@example.org\nBcc: d@example.org"}, env);
    EXPECT_EQ(refused.exit_code, 2) << refused.output;
    EXPECT_NE(refused.output.find("refused"), std::string::npos) << refused.output;

    const auto quit = run_tool((app_dir() / "quorvane-desktop").string(), {"--quit"}, env);
    EXPECT_EQ(quit.exit_code, 0) << quit.output;
    const auto ended = first.wait_exit(20s);
    ASSERT_TRUE(ended.has_value()) << "the shell did not quit";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << first.output();
    // Each address once, and the refused one never; the page was loaded once.
    EXPECT_EQ(server.reports("mailto", run_mark()).size(), 2u);
    EXPECT_EQ(server.count("request", "/?" + run_mark()), 1);
}

// A click on a notification that the page showed, through the bridge or the page's own Notification
// interface, brings the hidden window back and tells the page which one it was.
TEST_F(DesktopEntry, ClickOnAPagesNotificationShowsTheWindowAndTellsThePage) {
    NotificationServer notifications;
    ASSERT_TRUE(notifications.owned()) << "cannot own org.freedesktop.Notifications on the session bus";
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    TestServer& engine = start_server({.port = kEnginePort});
    engine.add_page("index", kListeningPage);
    App& app = start_app({{"QUORVANE_URL", loopback_url(kEnginePort) + "/?" + run_mark()}});
    ASSERT_TRUE(engine.wait_for_report("ready", 40s, run_mark())) << app.output();
    ASSERT_TRUE(wait_until([&] { return notifications.received().size() == 1; }, 10s));
    // The page's own notification needs a click in the page first.
    const WindowInfo window = wait_for_window(app);
    m_display.click(window.x + window.width / 2, window.y + window.height / 2);
    ASSERT_TRUE(engine.wait_for_report("web-notification", 20s, run_mark())) << app.output();
    ASSERT_TRUE(wait_until([&] { return notifications.received().size() == 2; }, 10s));
    const auto shown = notifications.received();
    for (const auto& notification : shown)
        EXPECT_TRUE(notification.actions.size() >= 2 && notification.actions[0] == "default")
            << "no default action offered for " << notification.summary;

    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].summary);
        m_display.request_close(window.id);
        ASSERT_TRUE(wait_until([&] { return !window_viewable(app); }, 10s));
        notifications.click(shown[i].id);
        EXPECT_TRUE(wait_until([&] { return window_viewable(app); }, 10s)) << "the window did not come back";
        ASSERT_TRUE(
            wait_until([&] { return engine.reports("notification-clicked", run_mark()).size() > i; }, 10s));
    }
    const auto clicked = engine.reports("notification-clicked", run_mark());
    EXPECT_EQ(clicked[0]["data"], "message-42");
    EXPECT_EQ(clicked[1]["data"], "web-7");
    auto web_click = engine.wait_for_report("web-notification-click", 10s, run_mark());
    ASSERT_TRUE(web_click.has_value()) << "the page's own notification heard no click";
    EXPECT_EQ((*web_click)["data"], "web-7");

    // Clicked once, a notification is done with: a second click changes nothing.
    notifications.click(shown[0].id);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(engine.reports("notification-clicked", run_mark()).size(), 2u);
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
