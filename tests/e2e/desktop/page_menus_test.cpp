// Menus and tray icons a page makes, through the page API module: the page builds a menu and puts it on
// a tray icon of its own, which the test sees from outside as a panel would (a StatusNotifierWatcher it
// owns, the item's properties and its dbusmenu), clicks it there and hears the page get the clicks; the
// menu bar shortens the page's viewport; the shell's own icon shows the page's tooltip but cannot be
// removed; and after a navigation the page's icon has left the bus and the shell's tooltip is back.

#include <gio/gio.h>
#include <map>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

// Permission depends on the port: pages_test.cpp expects a page on another loopback port to be
// refused its commands. So this port is fixed instead of picked free, and the test waits for it
// before it serves anything.
constexpr int kEnginePort = 47831;
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// The test's calls to the shell's items, as a panel makes them.
class Bus {
public:
    // GLib hands out the process's shared session connection with one reference for this object.
    // On failure it is null: call() then gets no reply and no error text.
    Bus() : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
    ~Bus() {
        // GLib complains about an unref of null, which m_bus is when there was no session bus.
        if (m_bus)
            g_object_unref(m_bus);
    }
    // The reply, or nothing (a failure is added).
    GVariant* call(const std::string& service, const char* path, const char* interface, const char* method,
                   GVariant* args) {
        GError* error = nullptr;
        // Blocks for at most 5000 ms. A floating `args` is taken over by the call, so callers
        // build it inline and never unref it. No reply type is given, so each caller must unpack
        // the reply with the signature it expects.
        GVariant* reply = g_dbus_connection_call_sync(m_bus, service.c_str(), path, interface, method, args,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            // `error` can still be null here, for instance when there is no connection, hence the
            // second text.
            ADD_FAILURE() << method << " on " << service << ": " << (error ? error->message : "no reply");
            g_clear_error(&error);
        }
        // The caller owns the reply and must unref it.
        return reply;
    }
    // A string or boolean property comes back as such, and a ToolTip structure as its title alone:
    // ("", [], "3 unread", "") gives "3 unread". A value of another type gives null, and so does a
    // failed call, which has also been added as a test failure.
    json property(const std::string& service, const char* name) {
        GVariant* reply = call(service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        // Get answers with the value boxed in a variant. Unpacking with "v" returns a new
        // reference, so `value` and `reply` are each released below.
        g_variant_get(reply, "(v)", &value);
        json out;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            out = g_variant_get_string(value, nullptr);
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            out = static_cast<bool>(g_variant_get_boolean(value));
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
            const gchar* title = nullptr;
            // The null arguments skip the icon name, the images and the last text. "&s" lends a
            // pointer into `value`, so the title has to be copied into `out` before the unref.
            g_variant_get(value, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
            out = title;
        }
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }
    // The item's IconPixmap: how many images, and the first one's size and first pixel (ARGB).
    json pixmaps(const std::string& service) {
        GVariant* reply = call(service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        json out{{"count", g_variant_n_children(value)}};
        if (g_variant_n_children(value) > 0) {
            gint32 w = 0, h = 0;
            GVariant* bytes = nullptr;
            // "@ay" returns the bytes as a variant with a reference of its own. `data` points into
            // it, so the pixel must be read before `bytes` is released.
            g_variant_get_child(value, 0, "(ii@ay)", &w, &h, &bytes);
            gsize n = 0;
            const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
            out["width"] = w;
            out["height"] = h;
            // The bytes are ARGB with alpha first, so opaque red reads [255, 255, 0, 0], while the
            // page passes it to image.new as 255, 0, 0, 255. An image of fewer than four bytes
            // gives an empty array.
            out["first"] = n >= 4 ? json::array({data[0], data[1], data[2], data[3]}) : json::array();
            g_variant_unref(bytes);
        }
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }
    // Asks the bus daemon itself, not the item, so it also works for a name that has gone. A
    // failed call reads as "no owner", but call() has by then failed the test, so a wait for a
    // name to vanish cannot pass on it unnoticed.
    bool has_owner(const std::string& name) {
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }
    // The whole dbusmenu layout as JSON: {id, properties..., children: [...]}.
    json layout(const std::string& service) {
        // An empty name list asks for all properties. With parent 0 (the root) and depth -1 (no
        // limit), one call fetches the whole tree.
        const gchar* all[] = {nullptr};
        GVariant* reply = call(service, kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, all));
        if (!reply)
            return nullptr;
        // Child 0 of the reply is the layout's revision number; child 1 is the root item.
        GVariant* root = g_variant_get_child_value(reply, 1);
        json out = node(root);
        g_variant_unref(root);
        g_variant_unref(reply);
        return out;
    }
    // Sends one dbusmenu event with 0 as its data and timestamp. It returns once the shell has
    // answered, which does not mean the page has heard of it: the test waits for the page's report
    // for that.
    void menu_event(const std::string& service, int id, const char* event) {
        if (GVariant* reply = call(service, kMenuPath, "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u)))
            g_variant_unref(reply);
    }
    // The left click of a panel. The coordinates matter, as they come back in the page's click
    // payload.
    void activate(const std::string& service, int x, int y) {
        if (GVariant* reply = call(service, kItemPath, "org.kde.StatusNotifierItem", "Activate",
                                   g_variant_new("(ii)", x, y)))
            g_variant_unref(reply);
    }

private:
    // Turns one (id, properties, children) triple into an object and recurses into the children.
    // Properties sit beside "id" at the same level, and one whose type has no branch below is left
    // out.
    static json node(GVariant* value) {
        json out = json::object();
        gint32 id = 0;
        g_variant_get_child(value, 0, "i", &id);
        out["id"] = id;
        GVariant* props = g_variant_get_child_value(value, 1);
        GVariantIter iter;
        g_variant_iter_init(&iter, props);
        const gchar* key = nullptr;
        GVariant* v = nullptr;
        // Each round returns a new reference in `v`, released at the end of the loop body, and a
        // `key` lent by `props`, which therefore has to outlive the loop.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &v)) {
            if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
                out[key] = g_variant_get_string(v, nullptr);
            else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
                out[key] = static_cast<bool>(g_variant_get_boolean(v));
            else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
                out[key] = g_variant_get_int32(v);
            else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING))
                out[key] = g_variant_get_size(v); // icon-data: its size is enough here
            else if (g_variant_is_of_type(v, G_VARIANT_TYPE("aas"))) {
                // A shortcut is a list of key combinations, each a list of strings. Only the first
                // is kept: [["Control", "n"]] becomes ["Control", "n"].
                json keys = json::array();
                GVariant* first = g_variant_get_child_value(v, 0);
                gsize n = 0;
                const gchar** strv = g_variant_get_strv(first, &n);
                for (gsize i = 0; i < n; ++i)
                    keys.push_back(strv[i]);
                // g_variant_get_strv allocates just the array; the strings belong to `first`. So
                // the array is freed alone, and only after the strings were copied into `keys`.
                g_free(strv);
                g_variant_unref(first);
                out[key] = keys;
            }
            g_variant_unref(v);
        }
        g_variant_unref(props);
        GVariant* children = g_variant_get_child_value(value, 2);
        json list = json::array();
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            // Children arrive as an array of variants, so each is unboxed before node() can read
            // it as a triple.
            GVariant* child = g_variant_get_variant(boxed);
            list.push_back(node(child));
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        // A leaf has no "children" key at all, which is what find_label() checks before it goes
        // deeper.
        if (!list.empty())
            out["children"] = list;
        return out;
    }

    GDBusConnection* m_bus;
};

// Wraps `body` in a module script with three helpers in reach. `api` is the page API module.
// settle() turns a rejected promise into {ok: false, code, error}, so an expected refusal becomes
// data to report. until() polls every 20 ms and never rejects: when time runs out it resolves with
// the check's last result and the script goes on. Anything thrown is reported as "crashed".
std::string page(const std::string& body) {
    // The module is embedded in the page instead of served. Dumping it as JSON makes it a valid
    // JavaScript string literal, with quotes and line breaks escaped, which the page imports
    // through a blob URL.
    const std::string module = read_file(fs::path(QV_SOURCE_DIR) / "page-api" / "quorvane-page-api.js");
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<style>html, body { margin: 0; height: 100%; }</style>
<script src="/probe.js"></script></head><body><script type="module">
try {
const api = await import(URL.createObjectURL(new Blob([)" +
           json(module).dump() + R"(], {type: 'text/javascript'})));
const settle = (promise) => promise.then((value) => ({ok: true, value}),
                                         (e) => ({ok: false, code: e.code, error: e.message}));
const until = (check, ms = 40000) => new Promise((resolve) => {
  const started = Date.now();
  const tick = () => (check() || Date.now() - started > ms) ? resolve(check()) : setTimeout(tick, 20);
  tick();
});
)" + body + R"(
} catch (e) { report('crashed', String(e && e.stack || e)); }
</script></body></html>)";
}

// The first document builds everything, reports, waits for the test's clicks, then navigates away.
const std::string kFirstPage = page(R"(
const {menu, tray} = api;
const clicks = [], trayClicks = [], opened = [];
await menu.onClicked((payload) => clicks.push(payload));
await tray.onClicked((payload) => trayClicks.push(payload));
await tray.onMenuOpened((payload) => opened.push(payload));
const red = await api.image.new(new Uint8Array(16).map((_, i) => [255, 0, 0, 255][i % 4]), 2, 2);
const m = await menu.new([
  {id: 'compose', text: 'New_message', accelerator: 'CmdOrCtrl+N'},
  {kind: 'separator'},
  {id: 'mute', text: 'Mute', kind: 'check'},
  {id: 'off', text: 'Disabled', enabled: false},
  {text: 'More', items: [{id: 'deep', text: 'Deep'}]},
]);
const extra = await menu.insert(m, {id: 'first', text: 'First'}, 0);
const popup = await settle(menu.popup(m, {x: 20, y: 20}));
await menu.setText(extra, 'First item');
await menu.setIcon(extra, red);
const bad = {};
for (const [name, call] of Object.entries({
  badAccelerator: () => menu.append(m, {text: 'x', accelerator: 'Ctrl+Ctrl+X'}),
  badPosition: () => menu.insert(m, {text: 'x'}, 99),
  badKind: () => menu.append(m, {text: 'x', kind: 'radio'}),
  uncheckable: () => menu.setChecked(extra, true),
  unknownMenu: () => menu.items(999999),
  unknownItem: () => menu.text(m),
  badTrayTitle: () => tray.new({title: 7}),
  trayUnknownMenu: () => tray.new({menu: 999999}),
  duplicateId: () => tray.new({id: 'main'}),
})) bad[name] = await settle(call());
const itemsBefore = (await menu.items(m)).length;
const icon = await tray.new({id: 'inbox', title: 'Inbox', tooltip: '3 unread', menu: m});
const quiet = await tray.new({id: 'quiet', menu: m, show_menu_on_left_click: true});
const main = await tray.getById('main');
await tray.setTooltip(main, 'Page tooltip');
await tray.setIcon(main, red);
const mainRules = {
  remove: await settle(tray.removeById('main')),
  menu: await settle(tray.setMenu(main, m)),
  title: await settle(tray.setTitle(main, 'x')),
};
const before = window.innerHeight;
const bar = await menu.createDefault();
await menu.setAsWindowMenu(bar);
await until(() => window.innerHeight < before, 10000);
report('built', {
  icon, main, bad, itemsBefore, mainRules, popup,
  again: await tray.getById('inbox'),
  items: (await menu.items(m)).map(({id, kind, text, accelerator, enabled, checked}) => ({id, kind, text, accelerator, enabled, checked})),
  defaultMenu: (await menu.items(bar)).map((i) => i.text),
  heights: {before, after: window.innerHeight},
});
await until(() => clicks.length >= 2 && trayClicks.length >= 1 && opened.length >= 1);
report('clicked', {clicks: clicks.map(({id, checked}) => ({id, checked})), trayClicks, opened, mute: await menu.isChecked(
  (await menu.get(m, 'mute')).item)});
// The test clicks the first item once it has read the menu again: the icon hides for a while, comes
// back, and at the next click on that item the page leaves.
await until(() => clicks.some((click) => click.id === 'first'));
report('removed', {quiet: await tray.removeById('quiet'), again: await tray.removeById('quiet'),
                   handle: await settle(tray.setTitle(quiet, 'x'))});
await tray.setVisible(icon, false);
report('hidden', {});
await until(() => false, 5000);
await tray.setVisible(icon, true);
report('shown', {});
await until(() => clicks.filter((click) => click.id === 'first').length >= 2);
location.href = '/second?' + location.search.slice(1);
)");

// The until() that can never succeed is a plain pause of 1.5 s, which gives the window time to
// drop the first page's menu bar before the height is read. Like the first page, this string is
// built during static initialisation, so the module file is read before any test runs.
const std::string kSecondPage = page(R"(
await until(() => false, 1500);
report('second', {height: window.innerHeight, inbox: await api.tray.getById('inbox')});
)");

class PageMenus : public ShellTest {
protected:
    // Longer than elsewhere: the first document waits for the test's clicks on its menus and icons.
    json wait_report(const TestServer& server, const std::string& name, App& app) {
        // Also longer than the 40 s that until() waits by default, so a page that gave up on a
        // click still gets to report what it has.
        return ShellTest::wait_report(server, name, app, 60s);
    }
};

// The item of `layout` (at any depth) whose label is `label`.
const json* find_label(const json& layout, const std::string& label) {
    // Searches depth first, an item before its children, and returns the first match. The pointer
    // leads into `layout`, so the caller has to keep that object alive and unchanged while using
    // it.
    if (layout.value("label", "") == label)
        return &layout;
    if (!layout.contains("children"))
        return nullptr;
    for (const json& child : layout.at("children"))
        if (const json* found = find_label(child, label))
            return found;
    return nullptr;
}

// Test and page run in step. The page reports "built" and waits; the test's clicks bring
// "clicked"; a click on the first item brings "removed", "hidden" and, 5 s later, "shown"; a
// second click on it makes the page navigate, and the new document reports "second". A click left
// out or sent early upsets every later step.
TEST_F(PageMenus, APageMenuOnItsOwnTrayIconIsClickedThereAndGoesWithTheDocument) {
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    // Owned before the shell starts, so that its icons find a watcher to register with.
    Watcher watcher;
    ASSERT_TRUE(watcher.owned()) << "cannot own org.kde.StatusNotifierWatcher on the session bus";
    TestServer& engine = start_server({.port = kEnginePort});
    engine.add_page("index", kFirstPage);
    engine.add_page("second", kSecondPage);
    // The first page passes its query on to /second, so both documents carry this run's mark.
    App& app = start_app({{"QUORVANE_URL", loopback_url(kEnginePort) + "/?" + run_mark()}});
    Bus bus;

    const json built = wait_report(engine, "built", app);
    ASSERT_TRUE(built["icon"].is_number()) << built.dump();
    EXPECT_EQ(built["bad"]["badAccelerator"]["error"],
              "invalid argument 'item.accelerator': a modifier given twice in \"Ctrl+Ctrl+X\"");
    // The menu has six items by then, the five it was built with and the one inserted at 0, so 0
    // to 6 are the places an item can go.
    EXPECT_EQ(built["bad"]["badPosition"]["error"],
              "invalid argument 'position': expected a position from 0 to 6");
    EXPECT_EQ(built["bad"]["badKind"]["code"], "bad_argument");
    EXPECT_EQ(built["bad"]["uncheckable"]["error"],
              "invalid argument 'item': only a check item has a checked state");
    EXPECT_EQ(built["bad"]["unknownMenu"]["error"], "unknown menu handle 999999");
    // The page passed a menu's handle where an item's is expected.
    EXPECT_EQ(built["bad"]["unknownItem"]["code"], "unknown_handle");
    EXPECT_EQ(built["bad"]["badTrayTitle"]["error"], "invalid argument 'title': expected a string");
    EXPECT_EQ(built["bad"]["trayUnknownMenu"]["error"], "unknown menu handle 999999");
    EXPECT_EQ(built["bad"]["duplicateId"]["error"],
              "invalid argument 'id': a tray icon with id 'main' already exists");
    // Five items and the inserted one; the separator counts, "Deep" inside the submenu does not.
    // Had one of the refused append or insert calls gone through, it would be 7 or more.
    EXPECT_EQ(built["itemsBefore"], 6) << "a refused call changed the menu";
    EXPECT_EQ(built["mainRules"]["remove"]["error"], "the shell's own tray icon cannot be removed");
    EXPECT_EQ(built["mainRules"]["menu"]["code"], "failed");
    EXPECT_EQ(built["mainRules"]["title"]["code"], "failed");
    EXPECT_EQ(built["again"], built["icon"]);
    EXPECT_EQ(built["popup"]["ok"], true) << built["popup"].dump();
    EXPECT_EQ(built["items"][0], json::parse(R"({"id": "first", "kind": "normal", "text": "First item",
        "accelerator": null, "enabled": true, "checked": false})"));
    // The page wrote CmdOrCtrl+N; items() gives the accelerator back as resolved for this
    // platform.
    EXPECT_EQ(built["items"][1]["accelerator"], "Ctrl+N");
    EXPECT_EQ(built["defaultMenu"], json::parse(R"(["Edit", "Window"])"));
    // The menu bar stands above the page: the page's viewport is shorter by its height.
    EXPECT_LT(built["heights"]["after"], built["heights"]["before"]) << built["heights"].dump();

    // Three icons registered: the shell's and the page's two, each under a bus name of its own.
    ASSERT_TRUE(wait_until([&] { return watcher.services().size() >= 3; }, 20s)) << app.output();
    // Keyed by Id so that the test does not depend on the order in which the icons registered.
    std::map<std::string, std::string> service_of; // by Id
    for (const std::string& service : watcher.services()) {
        EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-"))
            << service;
        // get() throws if the Id could not be read as a string, which ends the test here.
        service_of[bus.property(service, "Id").get<std::string>()] = service;
    }
    const std::string main_service = service_of["app.quorvane.desktop"];
    const std::string page_service = service_of["app.quorvane.desktop.inbox"];
    const std::string quiet_service = service_of["app.quorvane.desktop.quiet"];
    // The lookups above add an empty entry for an Id nobody has. Three icons with one wrong Id
    // thus give 4 here. Two icons sharing an Id still give 3, and the checks for empty names below
    // cover that for the main and inbox icons.
    ASSERT_EQ(service_of.size(), 3u);
    // The icon whose left click opens its menu says so to the panel; the other does not.
    EXPECT_EQ(bus.property(quiet_service, "ItemIsMenu"), true);
    EXPECT_EQ(bus.property(page_service, "ItemIsMenu"), false);
    EXPECT_TRUE(bus.has_owner(quiet_service));
    ASSERT_FALSE(main_service.empty());
    ASSERT_FALSE(page_service.empty());
    EXPECT_EQ(bus.property(page_service, "Id"), "app.quorvane.desktop.inbox");
    EXPECT_EQ(bus.property(page_service, "Title"), "Inbox");
    EXPECT_EQ(bus.property(page_service, "ToolTip"), "3 unread");
    EXPECT_EQ(bus.property(main_service, "ToolTip"), "Page tooltip");
    EXPECT_EQ(bus.property(main_service, "Title"), "Quorvane");
    // The page's 2×2 red image on the shell's icon, drawn at the least size hosts take.
    EXPECT_EQ(bus.pixmaps(main_service),
              json::parse(R"({"count": 1, "width": 16, "height": 16, "first": [255, 255, 0, 0]})"));

    // The page's menu as the panel reads it.
    const json layout = bus.layout(page_service);
    ASSERT_TRUE(layout.contains("children")) << layout.dump();
    std::vector<std::string> labels;
    for (const json& child : layout["children"])
        labels.push_back(child.value("type", "") == "separator" ? "-" : child.value("label", "?"));
    // Top level only, so "Deep" is absent. In a dbusmenu label a single underscore marks the
    // access key, so the one in "New_message" has to arrive doubled to be shown as text.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"First item", "New__message", "-", "Mute", "Disabled", "More"}));
    // These pointers lead into `layout`, which has to stay as it is until the clicks below have
    // used their ids.
    const json* compose = find_label(layout, "New__message");
    const json* mute = find_label(layout, "Mute");
    const json* off = find_label(layout, "Disabled");
    const json* more = find_label(layout, "More");
    ASSERT_TRUE(compose && mute && off && more) << layout.dump();
    EXPECT_EQ((*compose)["shortcut"], json::parse(R"(["Control", "n"])"));
    EXPECT_EQ((*mute)["toggle-type"], "checkmark");
    EXPECT_EQ((*mute)["toggle-state"], 0);
    EXPECT_EQ((*off)["enabled"], false);
    EXPECT_EQ((*more)["children-display"], "submenu");
    EXPECT_TRUE(find_label(*more, "Deep"));
    const json* first_item = find_label(layout, "First item");
    ASSERT_TRUE(first_item);
    // node() stores the byte count of icon-data, so 0 means the item has no image.
    EXPECT_GT(first_item->value("icon-data", 0), 0) << "the item's image is not in the layout";

    // Clicks as the panel sends them: the disabled item does nothing, the others reach the page.
    bus.menu_event(page_service, (*off)["id"], "clicked");
    bus.menu_event(page_service, (*compose)["id"], "clicked");
    // With compose, this makes the two menu clicks the page waits for; it also waits for one tray
    // click and one opened menu, sent below.
    bus.menu_event(page_service, (*mute)["id"], "clicked");
    bus.activate(quiet_service, 1, 1); // opens its menu where the panel draws none; no click for the page
    // The position is checked again in the page's payload.
    bus.activate(page_service, 12, 34);
    // Item 0 is the menu's root, so this says that the menu as a whole was opened.
    bus.menu_event(page_service, 0, "opened");
    const json clicked = wait_report(engine, "clicked", app);
    // A click on the disabled item would stand first in this list. The check item is toggled
    // before the page hears of the click, so its payload already says true.
    EXPECT_EQ(clicked["clicks"],
              json::parse(R"([{"id": "compose", "checked": false}, {"id": "mute", "checked": true}])"));
    EXPECT_EQ(clicked["mute"], true);
    // Exactly one: the Activate sent to the quiet icon must not count as a click.
    ASSERT_EQ(clicked["trayClicks"].size(), 1u) << clicked.dump();
    EXPECT_EQ(clicked["trayClicks"][0],
              (json{{"tray", built["icon"]}, {"id", "inbox"}, {"button", "left"}, {"x", 12}, {"y", 34}}));
    EXPECT_EQ(clicked["opened"], json::array({{{"tray", built["icon"]}, {"id", "inbox"}}}));
    // The check item's new state is in the layout the panel reads again.
    const json after = bus.layout(page_service);
    const json* muted = find_label(after, "Mute");
    ASSERT_TRUE(muted);
    EXPECT_EQ((*muted)["toggle-state"], 1);
    // Leads into `after`, and is used once more for the second click near the end of the test.
    const json* first = find_label(after, "First item");
    ASSERT_TRUE(first);
    // The first of two clicks on this item; it lets the page go on to remove the quiet icon.
    bus.menu_event(page_service, (*first)["id"], "clicked");

    // Removed by its id, an icon leaves the bus and its handle is unknown.
    const json removed = wait_report(engine, "removed", app);
    EXPECT_EQ(removed["quiet"], true);
    // The page removes the same id twice: the second call finds nothing and answers false instead
    // of failing.
    EXPECT_EQ(removed["again"], false);
    EXPECT_EQ(removed["handle"]["code"], "unknown_handle");
    // Polled, since the name may leave the bus a little after the page's report.
    EXPECT_TRUE(wait_until([&] { return !bus.has_owner(quiet_service); }, 10s));

    // Hidden, the icon leaves the bus; shown again, it registers again under the same name.
    wait_report(engine, "hidden", app);
    // The page keeps the icon hidden for 5 s, so this wait has to end sooner or it could run into
    // the icon coming back.
    EXPECT_TRUE(wait_until([&] { return !bus.has_owner(page_service); }, 4s))
        << "a hidden icon stayed on the bus";
    // Counted while the icon is hidden. The list gains an entry when an icon registers again, so a
    // larger size shows the new registration and its last entry says whose it is.
    const size_t registrations = watcher.services().size();
    wait_report(engine, "shown", app);
    EXPECT_TRUE(wait_until([&] { return watcher.services().size() > registrations; }, 10s));
    EXPECT_EQ(watcher.services().back(), page_service);
    ASSERT_TRUE(wait_until([&] { return bus.has_owner(page_service); }, 10s));
    // The item kept its id while the icon was hidden. This is the second click on it, at which the
    // page navigates.
    bus.menu_event(page_service, (*first)["id"], "clicked");

    // The page navigates: its icon leaves the bus, its menu bar goes, the shell's tooltip is back.
    const json second = wait_report(engine, "second", app);
    EXPECT_EQ(second["inbox"], nullptr);
    // Equal, not just taller: the menu bar must have given back its whole height.
    EXPECT_EQ(second["height"], built["heights"]["before"]);
    EXPECT_TRUE(wait_until([&] { return !bus.has_owner(page_service); }, 10s))
        << "the page's icon stayed on the bus";
    EXPECT_TRUE(wait_until([&] { return bus.property(main_service, "ToolTip") == "Quorvane"; }, 10s))
        << bus.property(main_service, "ToolTip");
    // Only the page's icons go with the document; the shell's own stays on the bus.
    EXPECT_TRUE(bus.has_owner(main_service));
    const json own_icon = bus.pixmaps(main_service);
    // The first pixel is enough to tell the page's plain red image from the shell's own icon.
    EXPECT_NE(own_icon.value("first", json()), json::parse("[255, 255, 0, 0]")) << own_icon.dump();
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
