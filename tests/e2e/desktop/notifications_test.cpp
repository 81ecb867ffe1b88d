// Pages' desktop notifications through the typed client: channels and buttons reach the notification
// server as hints and actions, a tag replaces, cancel closes, and clicks, button choices and closes
// reach the page that showed the notification and no later one. The server is the test's own on the
// session bus; the page is served on the local engine's port, which the permission set admits.

#include <fstream>
#include <sstream>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

constexpr int kEnginePort = 47831;

std::string page_api_source() {
    std::ifstream in(fs::path(QV_SOURCE_DIR) / "page-api" / "quorvane-page-api.js");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A page that loads the typed client (from a blob: the test server serves pages only) as `api`, reports
// "events" for everything it hears on the event channel, then runs `script`.
std::string module_page(const std::string& script) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body style="min-height: 100vh"><script>
window.addEventListener('quorvane:event', (e) => report('event', e.detail));
window.outcome = (promise) => promise.then((value) => ({ok: true, value}), (e) => ({ok: false, code: e.code, error: e.message}));
(async () => { try {
  const source = )" +
           json(page_api_source()).dump() + R"(;
  const api = await import(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));
  const n = api.notification;
)" + script +
           R"(
} catch (e) { report('page-error', String(e && e.stack || e)); } })();
</script></body></html>)";
}

// The first document: sets up a channel, a button set and its callbacks, shows what the test checks,
// and goes to /second once the test has dismissed the notification tagged "dismiss-me".
const std::string kFirstScript = R"(
  await n.createChannel({id: 'mail', name: 'Mail', importance: 'high', sound: 'message-new-instant'});
  await n.createChannel({id: 'quiet', name: 'Quiet', importance: 'low'});
  await n.registerActionTypes([{id: 'message', actions: [{id: 'reply', title: 'Reply'}, {id: 'archive', title: 'Archive'}]}]);
  await n.onClicked((e) => report('clicked', e));
  await n.onAction((e) => report('action', e));
  await n.onClosed(async (e) => {
    await report('closed', {event: e, active: await n.active()});
    if (e.tag === 'dismiss-me') location.href = '/second?' + location.search.slice(1);
  });
  const first = await n.notify({title: 'New mail', body: '<b>Ann</b> & Bo', channel: 'mail', action_type: 'message', tag: 'msg-1'});
  const replaced = await n.notify({title: 'New mail (2)', body: 'Ann, Bo', channel: 'mail', action_type: 'message', tag: 'msg-1'});
  const quiet = await n.notify({title: 'Digest', channel: 'quiet', icon: 'mail-unread', actions: [{id: 'open', title: 'Open'}]});
  const later = await n.notify({title: 'Later', tag: 'later'});
  // A page's image as the picture: 300 x 2 white pixels, which the server gets at icon size.
  const picture = await api.image.new(new Uint8Array(300 * 2 * 4).fill(255), 300, 2);
  const pictured = await n.notify({title: 'Pictured', icon: picture});
  const badImage = await outcome(n.notify({title: 'x', icon: picture + 1000}));
  const bad = [];
  for (const args of [{}, {title: 'x', channel: 'news'}, {title: 'x', action_type: 'nope'}, {title: 'x', actions: [{id: 'default', title: 'D'}]}])
    bad.push(await outcome(n.notify(args)));
  bad.push(await outcome(n.batch([{title: 'fine'}, {body: 'no title'}])));
  bad.push(await outcome(n.createChannel({id: 'x', name: 'X', importance: 'loud'})));
  bad.push(await outcome(api.invoke('notification.cancel', {})));
  const batch = await n.batch([{title: 'Batch 1', tag: 'dismiss-me'}, {title: 'Batch 2', tag: 'gone'}]);
  const cancelled = await n.cancel('gone');
  await report('shown', {first, replaced, quiet, later, pictured, badImage, bad, batch, cancelled, channels: await n.listChannels(),
                         pending: await n.pending(), check: await n.checkPermissions()});
)";

// The document after it: reports what it finds and every event it hears (through the page's catch-all
// above), and listens for notification events of its own.
const std::string kSecondScript = R"(
  await n.onClicked((e) => report('second-clicked', e));
  // The standard interface (on a click: pages may ask only on a user gesture): one the page closes
  // itself, and one the server closes.
  document.body.addEventListener('click', async () => {
    if (await Notification.requestPermission() !== 'granted') return;
    const own = new Notification('Web 1', {tag: 'web-1'});
    const other = new Notification('Web 2', {tag: 'web-2'});
    other.onclose = () => report('web-onclose', other.tag);
    own.onshow = () => setTimeout(() => own.close(), 300);
    await report('web-shown');
  }, {once: true});
  await report('second-ready', {active: await n.active(), channels: await n.listChannels()});
)";

class Notifications : public ShellTest {
protected:
    std::string run_mark() const { return "run=" + m_scratch.root().filename().string(); }

    json wait_report(TestServer& server, const std::string& name, size_t count = 1) {
        if (!wait_until([&] { return server.reports(name, run_mark()).size() >= count; }, 20s)) {
            ADD_FAILURE() << "the page did not report " << name
                          << "; page errors: " << json(server.reports("page-error", run_mark())).dump();
            return json::object();
        }
        return server.reports(name, run_mark())[count - 1]["data"];
    }

    static const NotificationServer::Notification*
    find(const std::vector<NotificationServer::Notification>& all, const std::string& summary) {
        for (const auto& n : all)
            if (n.summary == summary)
                return &n;
        return nullptr;
    }
};

TEST_F(Notifications, ReachTheServerWithTheirChannelAndButtonsAndTellOnlyThePageThatShowedThem) {
    NotificationServer server(/*body_markup=*/true);
    ASSERT_TRUE(server.owned()) << "cannot own org.freedesktop.Notifications on the session bus";
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    TestServer& engine = start_server({.port = kEnginePort});
    engine.add_page("index", module_page(kFirstScript));
    engine.add_page("second", module_page(kSecondScript));
    App& app = start_app({{"QUORVANE_URL", loopback_url(kEnginePort) + "/?" + run_mark()}});
    const json shown = wait_report(engine, "shown");
    ASSERT_TRUE(shown.contains("first")) << app.output();

    // A tag replaces: the second went with the first's id, and the server kept it.
    EXPECT_EQ(shown["replaced"], shown["first"]);
    const auto received = server.received();
    const auto* first = find(received, "New mail");
    const auto* replacing = find(received, "New mail (2)");
    const auto* quiet = find(received, "Digest");
    ASSERT_TRUE(first && replacing && quiet);
    EXPECT_EQ(first->replaces, 0u);
    EXPECT_EQ(replacing->replaces, first->id);
    // The channel's importance and sound, the registered buttons after the click's own, and a body that
    // the markup-reading server shows as typed.
    EXPECT_EQ(first->urgency, 2);
    EXPECT_FALSE(first->suppress_sound);
    EXPECT_EQ(first->sound_name, "message-new-instant");
    EXPECT_EQ(first->actions,
              (std::vector<std::string>{"default", "Show", "reply", "Reply", "archive", "Archive"}));
    EXPECT_EQ(first->body, "&lt;b&gt;Ann&lt;/b&gt; &amp; Bo");
    EXPECT_EQ(quiet->urgency, 0);
    EXPECT_TRUE(quiet->suppress_sound);
    EXPECT_EQ(quiet->sound_name, "");
    EXPECT_EQ(quiet->image_path, "mail-unread");
    EXPECT_EQ(quiet->actions, (std::vector<std::string>{"default", "Show", "open", "Open"}));

    const auto* pictured = find(received, "Pictured");
    ASSERT_TRUE(pictured);
    EXPECT_EQ(pictured->image_width, 256);
    EXPECT_EQ(pictured->image_height, 1);
    EXPECT_EQ(shown["badImage"]["code"], "unknown_handle") << shown["badImage"].dump();

    // Bad arguments are named and show nothing: the bad batch's good entry never reached the server.
    const std::vector<std::string> errors = {"missing required argument 'title'",
                                             "invalid argument 'channel'",
                                             "invalid argument 'action_type'",
                                             "invalid argument 'actions[0].id'",
                                             "missing required argument 'notifications[1].title'",
                                             "invalid argument 'importance'",
                                             "missing required argument 'id'"};
    ASSERT_EQ(shown["bad"].size(), errors.size()) << shown.dump();
    for (size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(shown["bad"][i]["code"], "bad_argument") << shown["bad"][i].dump();
        EXPECT_NE(shown["bad"][i].value("error", "").find(errors[i]), std::string::npos)
            << shown["bad"][i].dump();
    }
    EXPECT_EQ(find(received, "fine"), nullptr);
    EXPECT_EQ(shown["channels"].size(), 2u);
    EXPECT_EQ(shown["pending"], json::array());
    EXPECT_EQ(shown["check"], (json{{"notification", "granted"}}));

    // Cancel by tag closed it on the server, and the page heard it go; it is no longer active.
    ASSERT_EQ(shown["batch"].size(), 2u);
    const uint32_t dismissed = shown["batch"][0], gone = shown["batch"][1];
    EXPECT_EQ(shown["cancelled"], true);
    EXPECT_EQ(server.closed(), std::vector<uint32_t>{gone});
    const json closed = wait_report(engine, "closed");
    EXPECT_EQ(closed["event"], (json{{"id", gone}, {"tag", "gone"}, {"reason", "closed"}}));
    std::vector<uint32_t> active;
    for (const json& a : closed["active"])
        active.push_back(a["id"]);
    EXPECT_EQ(active, (std::vector<uint32_t>{shown["first"], shown["quiet"], shown["later"],
                                             shown["pictured"], dismissed}));

    // A button reaches the page's listener.
    ASSERT_TRUE(server.invoke_action(shown["first"], "reply"));
    EXPECT_EQ(wait_report(engine, "action"),
              (json{{"id", shown["first"]}, {"tag", "msg-1"}, {"action", "reply"}}));

    // A click on one brings the hidden window back and reaches the page's listener.
    const WindowInfo window = wait_for_window(app);
    m_display.request_close(window.id);
    ASSERT_TRUE(wait_until([&] { return !window_viewable(app); }, 10s));
    server.click(shown["quiet"]);
    EXPECT_TRUE(wait_until([&] { return window_viewable(app); }, 10s)) << "the window did not come back";
    EXPECT_EQ(wait_report(engine, "clicked"),
              (json{{"id", shown["quiet"]}, {"tag", ""}, {"channel", "quiet"}}));

    // The user dismisses one: the page hears it and moves on to the next document.
    ASSERT_TRUE(server.close(dismissed, 2));
    EXPECT_EQ(wait_report(engine, "closed", 2)["event"],
              (json{{"id", dismissed}, {"tag", "dismiss-me"}, {"reason", "dismissed"}}));
    const json second = wait_report(engine, "second-ready");
    // Channels stay for the run; the first document's notifications are not the second's.
    EXPECT_EQ(second["active"], json::array());
    EXPECT_EQ(second["channels"].size(), 2u);
    const size_t events_before = engine.reports("event", run_mark()).size();

    // The first document's notification is still on screen: a click still shows the window, but no
    // page hears of it, nor of its close.
    m_display.request_close(window.id);
    ASSERT_TRUE(wait_until([&] { return !window_viewable(app); }, 10s));
    server.click(shown["later"]);
    EXPECT_TRUE(wait_until([&] { return window_viewable(app); }, 10s)) << "the window did not come back";
    ASSERT_TRUE(server.close(shown["later"], 2));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(engine.reports("second-clicked", run_mark()).empty());
    EXPECT_EQ(engine.reports("event", run_mark()).size(), events_before)
        << engine.reports("event", run_mark()).back().dump();
    EXPECT_EQ(engine.reports("clicked", run_mark()).size(), 1u);

    // A page's standard Notification that it closes goes off the screen; one the server closes tells
    // the page.
    const WindowInfo shown_again = wait_for_window(app);
    m_display.click(shown_again.x + shown_again.width / 2, shown_again.y + shown_again.height / 2);
    wait_report(engine, "web-shown");
    ASSERT_TRUE(wait_until([&] { return find(server.received(), "Web 2") != nullptr; }, 10s));
    const auto all = server.received();
    const uint32_t own = find(all, "Web 1")->id, other = find(all, "Web 2")->id;
    EXPECT_TRUE(wait_until([&] { return std::ranges::count(server.closed(), own) == 1; }, 10s))
        << "the page's own close did not reach the server";
    ASSERT_TRUE(server.close(other, 2));
    EXPECT_EQ(wait_report(engine, "web-onclose"), "web-2");
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
