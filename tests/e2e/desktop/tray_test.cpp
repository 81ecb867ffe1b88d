// The tray from outside: as a StatusNotifierItem read and driven over D-Bus by a watcher the test owns,
// as an XEmbed icon in a real system tray (trayer) clicked through X, and with no tray at all.

#include <X11/Xatom.h>
#include <gio/gio.h>
#include <regex>
#include <set>
#include <signal.h>
#include <variant>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

// Checks the shell's tray by acting as the programs around it: D-Bus peers stand in for a panel
// and a dock, an X connection reads the window tree, and xdotool moves and clicks the real
// pointer. ItemClient makes blocking calls to the service name that a watcher hands over, while
// LauncherWatcher gathers signals from a callback and shares them with the test under a mutex. The
// Tray fixture starts the shell, hides its window and reads the events its page reports, so a test
// can act from outside and then compare both ends. Tests that use the fixed port wait for it to be
// free before a server or shell takes it.
constexpr int kEnginePort = 47831;
const std::string kItemPath = "/StatusNotifierItem";
const std::string kMenuPath = "/MenuBar";

// Hears the launcher entry "Update" signals on the session bus, as a dock that shows counts does.
class LauncherWatcher {
public:
    // The optionals keep "not sent, or sent with another type" apart from a sent 0 or false. A
    // test that expects a count of 0 therefore fails when the signal carried no count.
    struct Update {
        std::string path, app_uri;
        std::optional<int64_t> count;
        std::optional<bool> count_visible;
    };
    // The callback gets this object as a raw pointer, so the object must stay at one address. The
    // mutex member already rules out copying and moving it.
    LauncherWatcher() : m_peer("launcher watcher") {
        m_peer.subscribe(
            "com.canonical.Unity.LauncherEntry", "Update", nullptr,
            [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
               GVariant* parameters, gpointer p) {
                auto* self = static_cast<LauncherWatcher*>(p);
                // The signal's sender chooses its arguments. Unpacking a tuple of another shape
                // with the format string below would be a GLib usage error, so such signals are
                // dropped first.
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})")))
                    return;
                Update update{path, {}, {}, {}};
                const gchar* uri = nullptr;
                GVariant* properties = nullptr;
                // "&s" lends a pointer into `parameters`, which is why the uri is copied into a
                // std::string at once. "@a{sv}" hands out a reference of its own, which has to be
                // released below.
                g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
                update.app_uri = uri;
                gint64 count = 0;
                gboolean visible = FALSE;
                // The lookup succeeds only for the exact type "x", a 64-bit integer. A count sent
                // as a 32-bit integer would leave `count` empty.
                if (g_variant_lookup(properties, "count", "x", &count))
                    update.count = count;
                if (g_variant_lookup(properties, "count-visible", "b", &visible))
                    update.count_visible = visible;
                g_variant_unref(properties);
                std::lock_guard lock(self->m_mutex);
                self->m_updates.push_back(update);
            },
            this);
        (void)m_peer.start("org.quorvane.test.LauncherWatcher");
    }
    // Returns a copy made under the lock, so a test can walk the list while further signals are
    // still being added.
    std::vector<Update> updates() {
        std::lock_guard lock(m_mutex);
        return m_updates;
    }

private:
    std::mutex m_mutex;
    std::vector<Update> m_updates;
    BusPeer m_peer; // last: stops before what its callback uses goes
};

// The test's own calls to the item, answered or failed within a few seconds.
class ItemClient {
public:
    explicit ItemClient(std::string service) : m_service(std::move(service)) {
        // The session bus connection is shared within the process, so the destructor gives back
        // one reference and does not close it for other users. If connecting fails, m_bus stays
        // null.
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    ~ItemClient() {
        if (m_bus)
            g_object_unref(m_bus);
    }

    // The reply, or the error's text.
    std::variant<GVariant*, std::string> call(const std::string& path, const std::string& interface,
                                              const std::string& method, GVariant* args) {
        GError* error = nullptr;
        // No reply type is demanded, so callers unpack what they expect themselves. The call takes
        // over a floating `args`, which is why callers pass a fresh g_variant_new() and do not
        // release it. 5000 is the limit in milliseconds, and a timeout comes back as an error text
        // like any other failure. A successful reply belongs to the caller.
        GVariant* reply = g_dbus_connection_call_sync(m_bus, m_service.c_str(), path.c_str(),
                                                      interface.c_str(), method.c_str(), args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            std::string message = error ? error->message : "no reply";
            g_clear_error(&error);
            return message;
        }
        return reply;
    }
    // For calls that are expected to work: a failure is recorded against the test but does not
    // stop it, so callers have to check for null before they unpack the reply.
    GVariant* must(const std::string& path, const std::string& interface, const std::string& method,
                   GVariant* args) {
        auto result = call(path, interface, method, args);
        if (auto* message = std::get_if<std::string>(&result)) {
            ADD_FAILURE() << method << " failed: " << *message;
            return nullptr;
        }
        return std::get<GVariant*>(result);
    }
    GVariant* property(const std::string& path, const std::string& interface, const std::string& name) {
        GVariant* reply = must(path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface.c_str(), name.c_str()));
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        // Get answers with a tuple around a variant. "(v)" strips both layers and gives a new
        // reference to the inner value, so the reply can go while the caller keeps the value and
        // releases it later.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    std::string string_property(const std::string& name) {
        GVariant* value = property(kItemPath, "org.kde.StatusNotifierItem", name);
        if (!value)
            return "<none>";
        std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                                   g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                               ? g_variant_get_string(value, nullptr)
                               : g_variant_print(value, TRUE);
        g_variant_unref(value);
        return text;
    }
    // The title of the ToolTip property: the text the host shows.
    std::string tooltip() {
        GVariant* value = property(kItemPath, "org.kde.StatusNotifierItem", "ToolTip");
        if (!value)
            return "<none>";
        const gchar *icon = nullptr, *title = nullptr, *description = nullptr;
        // The fields are icon name, pixmaps, title and description; the null skips the pixmap
        // array. The "&s" strings point into `value`, so the title is copied before the value is
        // released.
        g_variant_get(value, "(&sa(iiay)&s&s)", &icon, nullptr, &title, &description);
        std::string text = title;
        g_variant_unref(value);
        return text;
    }
    // Sends the event with placeholder data and a timestamp of 0. False covers an error reply as
    // well as a timeout, and neither is recorded as a test failure, so the caller decides whether
    // a refusal is right (unknown id) or wrong.
    bool menu_event(int id, const char* event = "clicked") {
        auto result = call(kMenuPath, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
        if (auto* reply = std::get_if<GVariant*>(&result)) {
            g_variant_unref(*reply);
            return true;
        }
        return false;
    }

private:
    std::string m_service;
    GDBusConnection* m_bus = nullptr;
};

// The menu's items as the dbusmenu layout gives them: id and label, in order.
std::vector<std::pair<int, std::string>> layout_items(GVariant* reply, guint32* revision) {
    std::vector<std::pair<int, std::string>> items;
    GVariant* layout = nullptr;
    // The reply is a revision and the root node, itself made of id, properties and children. Index
    // 2 below is therefore the root's list of children; the root is not listed.
    g_variant_get(reply, "(u@(ia{sv}av))", revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child sits inside a variant, so it takes two steps to reach the node. Both steps
        // and the properties lookup return new references, which the three releases at the end of
        // the round match.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* props = g_variant_get_child_value(child, 1);
        const gchar* label = "";
        g_variant_lookup(props, "label", "&s", &label);
        // The label is borrowed from `props` and is copied into the pair here, before `props` is
        // released. An item without a label is kept with an empty one, so it still counts in the
        // size check.
        items.emplace_back(id, label);
        gboolean enabled = FALSE;
        // A missing "enabled" fails as well as a false one, so the shell has to send it outright.
        // "type" below is more lenient: left out, it counts as "standard", which rules out
        // separators only if they are declared.
        EXPECT_TRUE(g_variant_lookup(props, "enabled", "b", &enabled) && enabled) << label;
        const gchar* type = "standard";
        g_variant_lookup(props, "type", "&s", &type);
        EXPECT_STREQ(type, "standard") << label;
        // The null target means only the presence of the property is tested: an item that
        // announces a submenu fails.
        EXPECT_FALSE(g_variant_lookup(props, "children-display", "&s", nullptr)) << label;
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    return items;
}

// X windows of the tray tests, read straight from the server.
class XTree {
public:
    XTree() : m_display(XOpenDisplay(nullptr)) {
        // The other methods use the display without checking it, so an object without a connection
        // must not come into being.
        if (!m_display)
            throw std::runtime_error("cannot open the X display");
    }
    ~XTree() { XCloseDisplay(m_display); }

    // x and y are relative to the root window, not to the parent, so they can be used directly as
    // pointer coordinates.
    struct Found {
        ::Window id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        bool viewable = false;
        ::Window parent = 0;
    };

    // Windows that carry `property` (anywhere in the tree).
    std::vector<Found> with_property(const char* property) {
        std::vector<Found> out;
        // False creates the atom if no client has named it yet, so a search made before the shell
        // sets the property finds nothing instead of working with an invalid atom.
        const Atom atom = XInternAtom(m_display, property, False);
        walk(DefaultRootWindow(m_display), [&](::Window w) {
            // This tests whether the optional is engaged, not whether it holds items: a window
            // that carries the property with an empty or non-32-bit value still counts.
            if (property_items(w, atom, AnyPropertyType, 8))
                out.push_back(describe(w));
        });
        return out;
    }

    // Viewable windows whose _NET_WM_WINDOW_TYPE is `type` ("_NET_WM_WINDOW_TYPE_POPUP_MENU", ...).
    std::vector<Found> viewable_of_type(const char* type) {
        std::vector<Found> out;
        const Atom wanted = XInternAtom(m_display, type, False);
        const Atom property = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        walk(DefaultRootWindow(m_display), [&](::Window w) {
            const auto atoms = property_items(w, property, XA_ATOM, 16);
            // The property is a list, since a window may name several types in order of
            // preference. A match at any of the first 16 places counts.
            for (unsigned long atom : atoms.value_or(std::vector<unsigned long>{}))
                if (atom == wanted) {
                    Found f = describe(w);
                    if (f.viewable)
                        out.push_back(f);
                }
        });
        return out;
    }

    // The 32-bit items (up to `longs`) of the window's `property` of type `type` (AnyPropertyType: any),
    // none for other formats; nothing when the window does not carry the property.
    std::optional<std::vector<unsigned long>> property_items(::Window w, Atom property, Atom type,
                                                             long longs) {
        Atom actual = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // Xlib returns Success for a property the window does not have and reports that by an
        // actual type of None, so both conditions are needed to tell "absent" from "present but
        // empty".
        const bool read = XGetWindowProperty(m_display, w, property, 0, longs, False, type, &actual, &format,
                                             &n, &after, &data) == Success &&
                          actual != None;
        std::optional<std::vector<unsigned long>> items;
        if (read) {
            items.emplace();
            if (data && format == 32) {
                // Xlib delivers 32-bit format items as an array of C longs, which are 8 bytes each
                // on 64-bit Linux. Reading them as 32-bit integers would give wrong values.
                const auto* values = reinterpret_cast<const unsigned long*>(data);
                items->assign(values, values + n);
            }
        }
        if (data)
            XFree(data);
        return items;
    }

    // The XEmbed icon once a tray has taken it in: an XEmbed client no longer a child of the root, shown.
    std::optional<Found> embedded_icon() {
        for (const Found& f : with_property("_XEMBED_INFO"))
            if (f.parent != DefaultRootWindow(m_display) && f.viewable && f.width > 0)
                return f;
        return std::nullopt;
    }

private:
    Found describe(::Window w) {
        Found f;
        f.id = w;
        XWindowAttributes attributes;
        // If the attributes cannot be read, the size stays 0 and `viewable` false, so
        // embedded_icon() and viewable_of_type() leave the window out.
        if (XGetWindowAttributes(m_display, w, &attributes)) {
            f.width = attributes.width;
            f.height = attributes.height;
            // IsViewable means that the window and all its ancestors are mapped. A mapped icon
            // inside an unmapped tray does not pass.
            f.viewable = attributes.map_state == IsViewable;
        }
        ::Window child;
        // The attributes give a position relative to the parent, which is of no use for an icon
        // nested in a tray. Translating the window's own corner to the root gives its place on the
        // screen.
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &f.x, &f.y, &child);
        ::Window root, parent;
        ::Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(m_display, w, &root, &parent, &children, &n)) {
            f.parent = parent;
            if (children)
                XFree(children);
        }
        return f;
    }

    // Visits a window before its children, depth first. A window whose children cannot be queried
    // is still visited, and the walk goes on with its siblings.
    void walk(::Window w, const std::function<void(::Window)>& visit) {
        visit(w);
        ::Window root, parent;
        ::Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_display, w, &root, &parent, &children, &n))
            return;
        // The children are copied so that Xlib's list can be freed before the recursion, which
        // asks for further lists. With no children the pointer may be null and n is 0, which gives
        // an empty vector.
        std::vector<::Window> list(children, children + n);
        if (children)
            XFree(children);
        for (::Window c : list)
            walk(c, visit);
    }

    ::Display* m_display;
};

// The arguments go into a shell command unquoted, so they have to be plain words and numbers. A
// failed command is recorded and the test carries on.
void xdotool(const std::string& args) {
    const std::string command = "xdotool " + args;
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "failed: " << command;
}

class Tray : public ShellTest {
protected:
    std::vector<json> events(const std::string& name) const { return engine_events(events_file(), name); }

    // The shell with its own engine on the well-known port, the engine reporting its page's events.
    App& start_with_engine() {
        fs::create_directories(reports());
        Env env = sample_engine_reporting(reports());
        env["QUORVANE_URL"] = loopback_url(kEnginePort);
        return start_app(env);
    }

    // Polls the status file until its whole text is the "spawned ok" line, since regex_match
    // accepts no extra text around it. `match` points into `status`, so both live outside the
    // lambda and remain valid once the wait is over. -1 stands for no engine within 30 seconds;
    // the caller checks for a pid above 0.
    int engine_pid() {
        static const std::regex spawned("spawned ok: pid=([0-9]+)");
        std::smatch match;
        std::string status;
        if (!wait_until(
                [&] {
                    status = status_file();
                    return std::regex_match(status, match, spawned);
                },
                30s))
            return -1;
        return std::stoi(match[1].str());
    }

    // Closes the window as a window manager would and waits until it is gone from view.
    // ASSERT_TRUE leaves only this helper, so after a failure the calling test still runs on.
    void hide(App& app) {
        const WindowInfo window = wait_for_window(app);
        m_display.request_close(window.id);
        ASSERT_TRUE(wait_until([&] { return !window_viewable(app); }, 10s)) << "the window did not hide";
    }

    // A system tray on the display, as a panel with only XEmbed support gives one.
    std::unique_ptr<Process> start_trayer() {
        // getenv() may return null, which must not be assigned to a std::string; the line after
        // next puts an empty value in its place.
        const char* display = std::getenv("DISPLAY");
        Env env = m_scratch.environment();
        env["DISPLAY"] = display ? display : "";
        return std::make_unique<Process>("/usr/bin/trayer",
                                         std::vector<std::string>{"--edge", "top", "--align", "right",
                                                                  "--widthtype", "request", "--height", "32",
                                                                  "--expand", "true"},
                                         env, m_scratch.root(), m_scratch.root() / "trayer");
    }
};

TEST_F(Tray, StatusNotifierItemIsReadAndDrivenOverDBus) {
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    Watcher watcher;
    ASSERT_TRUE(watcher.owned()) << "cannot own org.kde.StatusNotifierWatcher on the session bus";
    App& app = start_with_engine();
    // The pid is read while the engine runs because it is needed at the very end, to see that Quit
    // stopped this same process.
    const int engine = engine_pid();
    ASSERT_GT(engine, 0) << "no engine was launched\n" << app.output();
    auto item = watcher.wait_for_item(60s);
    ASSERT_TRUE(item) << "the item never registered\n" << app.output();
    // For a shell with pid 424 the name must start with "org.kde.StatusNotifierItem-424-". The
    // closing dash keeps the item of a process 4242 from matching.
    EXPECT_TRUE(item->service.starts_with("org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-"))
        << item->service;
    ItemClient client(item->service);

    // The item's properties.
    EXPECT_EQ(client.string_property("Category"), "ApplicationStatus");
    EXPECT_EQ(client.string_property("Id"), "app.quorvane.desktop");
    EXPECT_EQ(client.string_property("Title"), "Quorvane");
    EXPECT_EQ(client.string_property("Status"), "Active");
    EXPECT_EQ(client.string_property("ItemIsMenu"), "false");
    EXPECT_EQ(client.string_property("Menu"), kMenuPath);
    if (GVariant* pixmaps = client.property(kItemPath, "org.kde.StatusNotifierItem", "IconPixmap")) {
        ASSERT_GT(g_variant_n_children(pixmaps), 0u);
        std::set<int> sizes;
        for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
            gint32 w = 0, h = 0;
            GVariant* bytes = nullptr;
            g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
            EXPECT_EQ(w, h);
            // Four bytes per pixel: a 32 by 32 icon must carry exactly 4096 bytes. A shorter array
            // would put the pixel read below out of bounds.
            EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(w) * h * 4);
            // ARGB: the alpha of the icon's middle pixel comes first and is opaque.
            const auto* data = static_cast<const guint8*>(g_variant_get_data(bytes));
            // For a 32 by 32 icon this is byte (16 * 32 + 16) * 4 = 2112, the first byte of the
            // pixel in row 16, column 16.
            EXPECT_EQ(data[(static_cast<size_t>(h / 2) * w + w / 2) * 4], 0xff) << w;
            sizes.insert(w);
            g_variant_unref(bytes);
        }
        // The set is sorted, so its first and last entries are the smallest and largest size. It
        // cannot be empty here, since the pixmap count was asserted above.
        EXPECT_GE(*sizes.begin(), 16);
        EXPECT_LE(*sizes.rbegin(), 64);
        g_variant_unref(pixmaps);
    }

    // The menu as dbusmenu gives it.
    GVariant* version = client.property(kMenuPath, "com.canonical.dbusmenu", "Version");
    ASSERT_TRUE(version);
    EXPECT_EQ(g_variant_get_uint32(version), 3u);
    g_variant_unref(version);
    // "^as" reads a null-terminated array, so this is an empty list, which in dbusmenu asks for
    // all properties. In the call below, 0 is the root item and -1 means no limit on depth.
    const gchar* all_properties[] = {nullptr};
    GVariant* layout = client.must(kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii^as)", 0, -1, all_properties));
    ASSERT_TRUE(layout);
    guint32 revision = 0;
    const auto items = layout_items(layout, &revision);
    g_variant_unref(layout);
    const std::vector<std::string> labels = {"Open Quorvane", "Critical mail", "New message",
                                             "Sync all accounts", "Quit"};
    ASSERT_EQ(items.size(), labels.size());
    // Later clicks look an item up by its label, so the test does not depend on how the shell
    // numbers its items.
    std::map<std::string, int> id_of;
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].second, labels[i]);
        id_of[items[i].second] = items[i].first;
    }
    EXPECT_FALSE(client.menu_event(999)) << "an unknown item id must be refused";

    // The engine's page reports its counts as it loads: the tooltip follows, with a NewToolTip signal.
    ASSERT_TRUE(wait_until([&] { return !events("set_badge:resolved").empty(); }, 40s))
        << "the engine's page did not set the badge\n"
        << app.output();
    EXPECT_EQ(client.tooltip(), "Quorvane \u2014 3 unread \u00b7 2 need action");
    EXPECT_TRUE(wait_until([&] { return watcher.tooltip_signals() >= 1; }, 5s));

    // Sync reaches the page and leaves a hidden window hidden.
    hide(app);
    ASSERT_TRUE(client.menu_event(id_of["Sync all accounts"]));
    ASSERT_TRUE(wait_until([&] { return !events("quorvane:sync").empty(); }, 10s)) << "no quorvane:sync";
    // That something does not happen cannot be polled for. The pause gives a wrongly shown window
    // time to appear before the check.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(window_viewable(app));

    // Activate is the left click: the window comes back.
    auto activated =
        client.call(kItemPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(std::holds_alternative<GVariant*>(activated));
    g_variant_unref(std::get<GVariant*>(activated));
    EXPECT_TRUE(wait_until([&] { return window_viewable(app); }, 10s)) << "Activate did not show the window";

    // Each mail action shows the window and raises its event; Open shows it.
    struct Action {
        // An empty event marks an action without a page event, whose detail is then not compared.
        // For "New message" the nullptr becomes a JSON null, which the page has to report as the
        // detail.
        std::string label, event;
        json detail;
    };
    for (const Action& action :
         {Action{"Critical mail", "quorvane:view", "critical"},
          Action{"New message", "quorvane:compose", nullptr}, Action{"Open Quorvane", "", nullptr}}) {
        SCOPED_TRACE(action.label);
        // The step before left the window showing. Without hiding it again, the check for a
        // visible window would pass even if the click did nothing.
        hide(app);
        ASSERT_TRUE(client.menu_event(id_of[action.label]));
        EXPECT_TRUE(wait_until([&] { return window_viewable(app); }, 10s));
        if (!action.event.empty()) {
            ASSERT_TRUE(wait_until([&] { return !events(action.event).empty(); }, 10s));
            EXPECT_EQ(events(action.event).front()["detail"], action.detail);
        }
    }
    // Checked after the whole loop, so it also catches an action that raised its event twice or
    // raised the event of another one.
    EXPECT_TRUE(events("quorvane:view").size() == 1 && events("quorvane:compose").size() == 1);

    // Quit ends the shell the regular way, which stops its engine. The reply may be lost as it ends.
    (void)client.menu_event(id_of["Quit"]);
    EXPECT_EQ(wait_for_exit_code(app), 0);
    EXPECT_TRUE(wait_until([&] { return !process_alive(engine); }, 10s)) << "the engine was left running";
}

// The engine's page reports counts; bad ones are refused and leave the tooltip as the last good call set it.
TEST_F(Tray, SetBadgeFromThePageRefusesBadArgumentsAndKeepsTheTooltip) {
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    Watcher watcher;
    ASSERT_TRUE(watcher.owned());
    TestServer& engine = start_server({.port = kEnginePort});
    // The scratch directory's name marks this run. It travels in the page's address and is passed
    // along when reports are read, which limits them to those of the page this test opened.
    const std::string mark = "run=" + m_scratch.root().filename().string();
    // The order matters, because the checks below go by index. Call 0 is valid and shows that zero
    // unread is a proper count. Calls 1 to 5 spoil `unread`: negative, fractional, a string,
    // 4294967296 (one more than 32 unsigned bits hold) and missing. Calls 6 and 7 spoil
    // `actionRequired`: negative and missing.
    engine.add_page("index", R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script>
(async () => {
  await runCalls([
    {command: 'set_badge', args: {unread: 0, actionRequired: 2}},
    {command: 'set_badge', args: {unread: -1, actionRequired: 0}},
    {command: 'set_badge', args: {unread: 1.5, actionRequired: 0}},
    {command: 'set_badge', args: {unread: '5', actionRequired: 0}},
    {command: 'set_badge', args: {unread: 4294967296, actionRequired: 0}},
    {command: 'set_badge', args: {actionRequired: 0}},
    {command: 'set_badge', args: {unread: 5, actionRequired: -3}},
    {command: 'set_badge', args: {unread: 5}},
  ]);
  await report('done');
})();
</script></body></html>)");
    App& app = start_app({{"QUORVANE_URL", loopback_url(kEnginePort) + "/?" + mark}});
    auto item = watcher.wait_for_item(60s);
    ASSERT_TRUE(item) << app.output();
    ASSERT_TRUE(engine.wait_for_report("done", 40s, mark)) << app.output();

    const auto calls = engine.reports("call:set_badge", mark);
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0]["data"], (json{{"ok", true}, {"value", nullptr}}));
    for (size_t i = 1; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].dump());
        // The default is true, so a result without "ok" fails here instead of passing as a
        // refusal.
        EXPECT_EQ(calls[i]["data"].value("ok", true), false);
        const std::string error = calls[i]["data"].value("error", "");
        // The message has to name the argument at fault: calls 1 to 5 blame 'unread', 6 and 7
        // blame 'actionRequired'.
        EXPECT_NE(error.find(i <= 5 ? "'unread'" : "'actionRequired'"), std::string::npos);
    }
    ItemClient client(item->service);
    // Read after all eight calls are done. Had one of the refused calls with an unread of 5 got
    // through, the text would no longer say 0 unread.
    EXPECT_EQ(client.tooltip(), "Quorvane \u2014 0 unread \u00b7 2 need action");
    end_shell(app);
}

// An XEmbed-only tray: the icon is embedded, its left click shows the window, its right click opens the
// menu without showing it. A watcher that comes later takes the icon over; when it goes, the icon goes back.
TEST_F(Tray, XEmbedTrayCarriesTheIconAndFollowsWatchers) {
    auto trayer = start_trayer();
    XTree x;
    TestServer& server = start_server();
    App& app = start_app({{"QUORVANE_URL", server.url()}});
    wait_for_window(app);
    std::optional<XTree::Found> icon;
    // The assignment inside the condition keeps the very icon that ended the wait, so its position
    // is at hand for the clicks.
    ASSERT_TRUE(wait_until([&] { return (icon = x.embedded_icon()).has_value(); }, 40s))
        << "no icon was embedded in the tray\n"
        << app.output() << trayer->output();

    hide(app);
    // The centre is worked out once and serves for all pointer moves below, so it relies on the
    // icon staying where it is. An icon at x 1000 that is 32 wide gives 1016.
    const int cx = icon->x + icon->width / 2, cy = icon->y + icon->height / 2;
    xdotool("mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1");
    EXPECT_TRUE(wait_until([&] { return window_viewable(app); }, 10s))
        << "a left click did not show the window";
    EXPECT_TRUE(x.viewable_of_type("_NET_WM_WINDOW_TYPE_POPUP_MENU").empty()) << "a left click opened a menu";
    // Resting the pointer on the icon shows the tooltip; GTK starts its timer on pointer motion.
    xdotool("mousemove " + std::to_string(cx - 10) + " " + std::to_string(cy + 200) + " mousemove " +
            std::to_string(cx) + " " + std::to_string(cy) + " mousemove " + std::to_string(cx + 1) + " " +
            std::to_string(cy));
    // The pointer has first left for a spot 200 pixels lower, so that coming back enters the icon
    // afresh, and the last step of one pixel is a motion within it.
    EXPECT_TRUE(wait_until([&] { return !x.viewable_of_type("_NET_WM_WINDOW_TYPE_TOOLTIP").empty(); }, 10s))
        << "no tooltip";

    hide(app);
    xdotool("mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 3");
    EXPECT_TRUE(
        wait_until([&] { return !x.viewable_of_type("_NET_WM_WINDOW_TYPE_POPUP_MENU").empty(); }, 10s))
        << "a right click opened no menu";
    EXPECT_FALSE(window_viewable(app));
    // The menu has to be gone before the steps that follow, as an open popup menu would keep hold
    // of the pointer and keyboard.
    xdotool("key Escape");
    EXPECT_TRUE(
        wait_until([&] { return x.viewable_of_type("_NET_WM_WINDOW_TYPE_POPUP_MENU").empty(); }, 10s));

    {
        // The inner scope decides how long this watcher lives: its end is the moment the watcher
        // goes, which the check after the block depends on.
        Watcher watcher;
        ASSERT_TRUE(watcher.owned());
        ASSERT_TRUE(watcher.wait_for_item(20s)) << "the item did not register with a watcher that came later";
        EXPECT_TRUE(wait_until([&] { return !x.embedded_icon(); }, 10s)) << "the XEmbed icon stayed";
    }
    EXPECT_TRUE(wait_until([&] { return x.embedded_icon().has_value(); }, 20s))
        << "the XEmbed icon did not come back when the watcher went";
    // A watcher that starts again (a panel restart) is registered with again.
    Watcher restarted;
    ASSERT_TRUE(restarted.owned());
    EXPECT_TRUE(restarted.wait_for_item(20s));
    end_shell(app);
}

// A dock that shows counts (Dash to Dock on GNOME, here without any tray) hears each good count for the
// shell's desktop entry; a refused call sends nothing.
TEST_F(Tray, TheLauncherShowsTheUnreadCountWithoutATray) {
    // The page API answers set_badge on the local engine's address only.
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    // Created before the shell starts, because D-Bus signals are not kept for listeners that come
    // later and the first count would be missed.
    LauncherWatcher launcher;
    TestServer& engine = start_server({.port = kEnginePort});
    const std::string mark = "run=" + m_scratch.root().filename().string();
    engine.add_page("index", R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script>
(async () => {
  await runCalls([
    {command: 'set_badge', args: {unread: 7, actionRequired: 1}},
    {command: 'set_badge', args: {unread: -1, actionRequired: 0}},
    {command: 'set_badge', args: {unread: 0, actionRequired: 3}},
  ]);
  await report('done');
})();
</script></body></html>)");
    App& app = start_app({{"QUORVANE_URL", loopback_url(kEnginePort) + "/?" + mark}});
    ASSERT_TRUE(engine.wait_for_report("done", 40s, mark)) << app.output();
    const auto calls = engine.reports("call:set_badge", mark);
    ASSERT_EQ(calls.size(), 3u);
    // Only the two good calls are checked for their result. The refused one in the middle shows
    // itself below, by the update that must not come.
    EXPECT_EQ(calls[0]["data"].value("ok", false), true) << calls[0].dump();
    EXPECT_EQ(calls[2]["data"].value("ok", false), true) << calls[2].dump();

    ASSERT_TRUE(wait_until([&] { return launcher.updates().size() >= 2; }, 5s)) << app.output();
    // The wait above ends as soon as two updates are in. This pause lets a surplus third one
    // arrive, so that the exact count below can catch it.
    std::this_thread::sleep_for(300ms);
    const auto updates = launcher.updates();
    ASSERT_EQ(updates.size(), 2u);
    for (const auto& update : updates) {
        EXPECT_EQ(update.app_uri, "application://app.quorvane.desktop.desktop");
        EXPECT_TRUE(update.path.starts_with("/com/canonical/unity/launcherentry/")) << update.path;
    }
    // An empty optional is not equal to 7, so an update that lacked the count fails here without a
    // separate check.
    EXPECT_EQ(updates[0].count, 7);
    EXPECT_EQ(updates[0].count_visible, true);
    EXPECT_EQ(updates[1].count, 0);
    // With nothing unread the number is hidden, although this call reported 3 mails that need
    // action: the launcher follows the unread count alone.
    EXPECT_EQ(updates[1].count_visible, false);
    end_shell(app);
}

// GNOME without the extension: no watcher, no tray. The shell runs all the same, and a second start still
// brings the hidden window back.
TEST_F(Tray, WithoutAnyTrayTheShellRunsAndASecondStartShowsTheWindow) {
    TestServer& server = start_server();
    App& app = start_app({{"QUORVANE_URL", server.url()}});
    ASSERT_TRUE(wait_until([&] { return setup_finished(app); }, 40s)) << app.output();
    hide(app);
    // With no tray to bring the window back, closing it must still only hide it and not end the
    // shell.
    EXPECT_TRUE(app.process().running());
    App& second = start_app({{"QUORVANE_URL", server.url()}});
    // The second process has to end by itself with code 0, while the window that comes back is
    // looked for in the first one.
    EXPECT_EQ(wait_for_exit_code(second), 0);
    EXPECT_TRUE(wait_until([&] { return window_viewable(app); }, 10s));
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
