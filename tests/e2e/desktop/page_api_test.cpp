// The page API as a page of the engine uses it: every operation the permission set grants, called once
// through the client module (page-api/quorvane-page-api.js) with valid arguments and its result checked,
// against what the desktop shows where the test can see it (the X window, the notification server, the
// desktop's handler of addresses); every refused operation refused; bad arguments refused by name; and
// what a document made gone once the window has navigated to the next one. The cases are data, one
// module per area in page_api/ beside this file; the page runs them (page_api/_runner.js) and reports
// every outcome back to its server.

#include <algorithm>
#include <gio/gio.h>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

constexpr int kEnginePort = 47831;
const fs::path kCases = fs::path(QV_SOURCE_DIR) / "tests" / "e2e" / "desktop" / "page_api";

// The case tables' page: imports the module and the runner, runs every case, keeps the handles it made
// for the next document and goes there.
constexpr std::string_view kFirstPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script type="module">
import * as q from '/quorvane-page-api.js';
import { runCases } from '/page_api/_runner.js';
const context = JSON.parse(document.getElementById('context').textContent);
// A shell of another session on this machine may open the engine's well-known port too: only the page
// of this run's address runs the cases.
if (!location.search.includes(context.mark)) throw new Error('not the page of this run');
const result = await runCases(q, context);
sessionStorage.setItem('handles', JSON.stringify(result.handles));
await report('conformance', result);
// The test looks at the desktop while this document and what it made are there, then says go.
while (!(await fetch('/page_api/_go.js', { cache: 'no-store' })).ok)
  await new Promise((done) => setTimeout(done, 200));
location.href = '/second' + location.search;
</script><script type="application/json" id="context">@CONTEXT@</script></body></html>)";

constexpr std::string_view kSecondPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script type="module">
import * as q from '/quorvane-page-api.js';
import { checkLifetime } from '/page_api/_runner.js';
if (!location.search.includes('run=')) throw new Error('not the page of this run');
const handles = JSON.parse(sessionStorage.getItem('handles') || '[]');
await report('lifetime', await checkLifetime(q, {}, handles));
</script></body></html>)";

std::string joined(const json& list) {
    std::string text;
    for (const auto& item : list)
        text += "\n  " + (item.is_string() ? item.get<std::string>() : item.dump());
    return text;
}

class PageApi : public ShellTest {
protected:
    Watcher m_watcher; // the panel, before any shell starts
    std::string run_mark() const { return "run=" + m_scratch.root().filename().string(); }

    // The module, the runner and every area's cases, served where the pages import them from; the
    // areas are the case files not starting with '_'.
    std::vector<std::string> serve_cases(TestServer& server) {
        server.add_script("quorvane-page-api.js",
                          read_file(fs::path(QV_SOURCE_DIR) / "page-api" / "quorvane-page-api.js"));
        std::vector<std::string> areas;
        for (const auto& entry : fs::directory_iterator(kCases)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".js")
                continue;
            server.add_script("page_api/" + name, read_file(entry.path()));
            if (!name.starts_with("_"))
                areas.push_back(entry.path().stem().string());
        }
        std::sort(areas.begin(), areas.end());
        return areas;
    }

    // The shell's window: the largest of its top-level windows, since a popup menu the page opened is
    // one too.
    WindowInfo main_window(App& app) {
        wait_for_window(app);
        WindowInfo largest;
        for (const auto& window : m_display.app_windows(app.pid()))
            if (window.width * window.height > largest.width * largest.height)
                largest = window;
        return largest;
    }

    // A property of a tray item on the bus, as a panel reads it; nothing when the item is not there.
    static std::optional<std::string> item_title(const std::string& service) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return std::nullopt;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        g_object_unref(bus);
        if (!reply)
            return std::nullopt;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::optional<std::string> title;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            title = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return title;
    }
    // The titles of the tray items registered with the test's panel that are on the bus now.
    std::vector<std::string> tray_titles() {
        std::vector<std::string> titles;
        for (const auto& service : m_watcher.services())
            if (auto title = item_title(service))
                titles.push_back(*title);
        return titles;
    }

    // What a call's `desktop` asks for, checked against the desktop as the test sees it now.
    void check_on_desktop(const json& call, const WindowInfo& window, NotificationServer& notifications) {
        const std::string op = call["op"];
        const json& want = call["desktop"];
        const json& value = call["value"];
        SCOPED_TRACE(op + " gave " + value.dump());
        if (want.contains("window")) {
            const std::string field = want["window"];
            if (field == "size")
                EXPECT_EQ(value, (json{{"width", window.width}, {"height", window.height}}));
            else if (field == "position")
                EXPECT_EQ(value, (json{{"x", window.x}, {"y", window.y}}));
            else if (field == "title")
                EXPECT_EQ(value, m_display.title(window.id));
            else
                ADD_FAILURE() << "no check of the window's " << field;
        } else if (want.contains("screen")) {
            // Xvfb has one monitor: the whole screen.
            EXPECT_EQ(value["size"],
                      (json{{"width", m_display.screen_width()}, {"height", m_display.screen_height()}}));
            EXPECT_EQ(value["position"], (json{{"x", 0}, {"y", 0}}));
        } else if (want.contains("tray")) {
            const std::string title = want["tray"]["title"];
            EXPECT_TRUE(wait_until(
                [&] {
                    const auto titles = tray_titles();
                    return std::find(titles.begin(), titles.end(), title) != titles.end();
                },
                10s))
                << "no tray item titled \"" << title << "\" on the bus; there are "
                << json(tray_titles()).dump();
        } else if (want.contains("path")) {
            // The scratch homes the shell runs with.
            ASSERT_EQ(want["path"], "home");
            fs::path expected = m_scratch.home();
            if (want.contains("then"))
                expected /= want["then"].get<std::string>();
            EXPECT_EQ(value, expected.string());
        } else if (want.contains("notification")) {
            const std::string summary = want["notification"]["summary"], body = want["notification"]["body"];
            // The buttons, as ids and labels in pairs; the click on the notification itself is not one.
            const std::vector<std::string> actions =
                want["notification"].value("actions", std::vector<std::string>{});
            EXPECT_TRUE(wait_until(
                [&] {
                    const auto shown = notifications.received();
                    return std::any_of(shown.begin(), shown.end(), [&](const auto& n) {
                        std::vector<std::string> buttons;
                        for (size_t i = 0; i + 1 < n.actions.size(); i += 2)
                            if (n.actions[i] != "default")
                                buttons.insert(buttons.end(), {n.actions[i], n.actions[i + 1]});
                        return n.summary == summary && n.body == body && buttons == actions;
                    });
                },
                10s))
                << "the notification server was not asked to show \"" << summary << "\" with the buttons "
                << json(actions).dump();
        } else if (want.contains("opened")) {
            const std::string address = want["opened"];
            EXPECT_TRUE(wait_until(
                [&] {
                    const auto opened = browser_opened();
                    return std::find(opened.begin(), opened.end(), address) != opened.end();
                },
                10s))
                << "the desktop was not asked to open " << address
                << "; it got: " << json(browser_opened()).dump();
        } else {
            ADD_FAILURE() << "no check for " << want.dump();
        }
    }
};

TEST_F(PageApi, EveryGrantedOperationAnswersEveryRefusedOneIsRefusedAndHandlesEndWithTheDocument) {
    NotificationServer notifications;
    ASSERT_TRUE(notifications.owned()) << "cannot own org.freedesktop.Notifications on the session bus";
    ASSERT_TRUE(m_watcher.owned()) << "cannot own org.kde.StatusNotifierWatcher on the session bus";
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    install_browser();
    TestServer& engine = start_server({.port = kEnginePort});

    const json permissions =
        json::parse(read_file(fs::path(QV_SOURCE_DIR) / "config" / "permissions.json"), nullptr, false);
    ASSERT_TRUE(permissions.is_object());
    json context{{"version", QV_VERSION},
                 {"mark", run_mark()},
                 {"iconPath", (fs::path(QV_SOURCE_DIR) / "icons" / "16x16.png").string()},
                 {"areas", serve_cases(engine)},
                 {"granted", json::array()},
                 {"refused", json::array()}};
    for (const auto& area : permissions["areas"]) {
        for (const auto& op : area["granted"])
            context["granted"].push_back(op);
        for (const auto& op : area["refused"])
            context["refused"].push_back(op);
    }
    std::string first(kFirstPage);
    first.replace(first.find("@CONTEXT@"), 9, context.dump());
    engine.add_page("index", first);
    engine.add_page("second", kSecondPage);

    App& app = start_app({{"QUORVANE_URL", loopback_url(kEnginePort) + "/?" + run_mark()}});
    const auto report = engine.wait_for_report("conformance", 120s, run_mark());
    ASSERT_TRUE(report.has_value()) << "the page did not finish its cases\n" << app.output();
    const json& result = (*report)["data"];

    // The gaps first, each kind in one list, then everything else that went wrong.
    EXPECT_TRUE(result["noCase"].empty()) << "granted operations without a case:" << joined(result["noCase"]);
    EXPECT_TRUE(result["notInModule"].empty())
        << "granted operations the module has no function for:" << joined(result["notInModule"]);
    EXPECT_TRUE(result["notServed"].empty())
        << "granted operations the shell answers \"not found\":" << joined(result["notServed"]);
    EXPECT_TRUE(result["failures"].empty()) << "failures:" << joined(result["failures"]);

    const WindowInfo window = main_window(app);
    for (const auto& call : result["calls"])
        if (call.value("ok", false) && call["desktop"].is_object())
            check_on_desktop(call, window, notifications);

    engine.add_script("page_api/_go.js", "// the test has looked at the desktop\n");
    const auto lifetime = engine.wait_for_report("lifetime", 40s, run_mark());
    ASSERT_TRUE(lifetime.has_value()) << "the next document did not report\n" << app.output();
    EXPECT_TRUE((*lifetime)["data"]["failures"].empty())
        << "what a document made outlived it:" << joined((*lifetime)["data"]["failures"]);
    EXPECT_EQ((*lifetime)["data"]["checked"], result["handles"].size());
    // The tray icons the first document made have left the bus; the shell's own stays.
    EXPECT_TRUE(wait_until(
        [&] {
            const auto titles = tray_titles();
            return titles.size() == 1 && titles[0] != "Kept" && titles[0] != "Conformance title";
        },
        10s))
        << "tray items on the bus after the navigation: " << json(tray_titles()).dump();

    // The refused operations (app.exit, window.close, window.set_size...) did nothing.
    EXPECT_TRUE(app.process().running());
    const WindowInfo after = main_window(app);
    EXPECT_TRUE(after.viewable);
    EXPECT_EQ(after.width, 1280);
    EXPECT_EQ(after.height, 860);
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
