/*
 * Runs tray icons over two backends: a StatusNotifierItem on the session bus, and an XEmbed icon
 * for when no watcher has taken the item. start() gets a connection asynchronously, on_bus()
 * exports item and menu and requests a bus name, and the item is then registered with the watchers
 * that appear. m_registered holds those that accepted, and update_backend() chooses the backend
 * from it and m_visible. The setters keep their values in members, so on_bus() picks up changes
 * made before the connection came. GtkTrayFacility checks the options, builds the menu and owns
 * the icons.
 */
#include "webview_shell/gtk/tray/tray_icon.h"

#include <algorithm>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <unistd.h>
#include <utility>

#include "base/guarded.h"
#include "base/identity.h"
#include "base/log.h"
#include "webview_shell/gtk/tray/launcher_entry.h"
#include "webview_shell/shell_app.h"

namespace quorvane::shell {
namespace gtk {
namespace {

constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Hosts ask for the kde name; some newer ones also own the freedesktop one.
constexpr const char* kWatcherNames[] = {"org.kde.StatusNotifierWatcher",
                                         "org.freedesktop.StatusNotifierWatcher"};
constexpr int kPixmapMin = 16;
constexpr int kPixmapMax = 64;
// A watcher that has not answered after ten seconds counts as having refused, and update_backend()
// then decides without it.
constexpr int kRegisterTimeoutMs = 10'000;

// Runs `fn` from the main loop, once the D-Bus reply that asked for it has gone out. The action is
// dropped when its icon is gone by then.
void defer(std::weak_ptr<void> alive, std::function<void()> fn) {
    struct Deferred {
        std::weak_ptr<void> alive;
        std::function<void()> fn;
    };
    // The priority is the normal one, not the lower idle one, so a busy loop does not hold the
    // action back. The destroy function frees Deferred whether or not fn ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* deferred = static_cast<Deferred*>(p);
            if (deferred->alive.lock())
                guarded("tray", deferred->fn);
            return G_SOURCE_REMOVE;
        },
        new Deferred{std::move(alive), std::move(fn)}, [](gpointer p) { delete static_cast<Deferred*>(p); });
}

// Each icon's bus name is unique to this process, as the protocol asks: the first icon is 1.
int next_serial() {
    static int serial = 0;
    return ++serial;
}

// The shell's own menu: fixed items in a GTK menu made once.
class FixedMenu final : public TrayMenuSource {
public:
    FixedMenu(std::vector<TrayMenuItem> items, glib::RefPtr<GtkWidget> menu,
              std::function<void(std::string_view)> on_chosen)
        : m_items(std::move(items)), m_menu(std::move(menu)), m_on_chosen(std::move(on_chosen)) {
        g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(m_menu.get()));
        size_t index = 0;
        // Each entry remembers its position, which matches m_items because create_tray() appends
        // the entries in the order of that list. The handler uses it to find the id: the third
        // entry reads 2 and reports m_items[2].id.
        for (GList* child = children; child; child = child->next, ++index) {
            g_object_set_data(G_OBJECT(child->data), "quorvane-tray-index", GSIZE_TO_POINTER(index));
            m_activations.emplace_back(
                child->data, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                    auto* self = static_cast<FixedMenu*>(data);
                    const size_t i =
                        GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "quorvane-tray-index"));
                    if (i < self->m_items.size())
                        guarded("tray: menu", [&] { self->chosen(self->m_items[i].id); });
                }),
                this);
        }
    }
    ~FixedMenu() override {
        // The handlers go first, since they hold a bare pointer to this object and must not fire
        // while the widgets are being destroyed.
        m_activations.clear();
        gtk_widget_destroy(m_menu.get());
    }
    std::vector<DbusMenuNode> nodes() override { return plain_nodes(m_items); }
    GtkMenu* popup_menu() override { return GTK_MENU(m_menu.get()); }
    // Both menus end here: the GTK entries call it directly, the D-Bus menu by way of
    // GtkTrayIcon::menu_item_chosen().
    void chosen(std::string_view key) override { m_on_chosen(key); }

private:
    std::vector<TrayMenuItem> m_items;
    glib::RefPtr<GtkWidget> m_menu;
    std::function<void(std::string_view)> m_on_chosen;
    // The menu items' handlers, which point at this object.
    std::vector<glib::SignalConnection> m_activations;
};

} // namespace

std::vector<Pixmap> tray_pixmaps(GdkPixbuf* image) {
    std::vector<Pixmap> pixmaps;
    const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    if (w >= kPixmapMin && w <= kPixmapMax && h >= kPixmapMin && h <= kPixmapMax) {
        pixmaps.push_back(to_pixmap(image));
        return pixmaps;
    }
    // Hosts pick the size they draw from what is offered; larger images are scaled down to their
    // usual sizes, smaller ones up to the least.
    for (int size : {16, 22, 32, 48, 64}) {
        // A narrower image is only brought up to the least size, so 8 by 8 gives a single pixmap
        // of 16 by 16.
        if (w < kPixmapMin && size > kPixmapMin)
            break;
        // The longer side takes the size and the other follows in proportion: 200 by 100 at size
        // 22 gives 22 by 11. The division is an integer one, so 640 by 4 at size 16 would give a
        // height of 0, and max raises it to 1.
        const int sw = w >= h ? size : std::max(1, w * size / h);
        const int sh = h >= w ? size : std::max(1, h * size / w);
        g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(image, sw, sh, GDK_INTERP_BILINEAR);
        if (scaled)
            pixmaps.push_back(to_pixmap(scaled));
    }
    return pixmaps;
}

// No bus work happens here; that is left to start(). The XEmbed icon is made at once so that it
// can serve whenever the bus cannot. Its callbacks capture this, so it must not outlive the icon.
GtkTrayIcon::GtkTrayIcon(App& app, TrayOptions options, TrayIconLook look,
                         std::shared_ptr<TrayMenuSource> menu)
    : m_app(app), m_options(std::move(options)), m_look(std::move(look)), m_tooltip(m_options.tooltip),
      m_image(m_look.image), m_menu(std::move(menu)), m_serial(next_serial()),
      m_cancellable(glib::RefPtr<GCancellable>::adopt(g_cancellable_new())),
      m_xembed(std::make_unique<XEmbedIcon>(
          m_image, m_tooltip, m_look.title, [this] { return menu_to_pop_up(); },
          [this](const TrayIconEvent& event) { icon_event(event); })) {}

GtkTrayIcon::~GtkTrayIcon() {
    // Pending connection and registration calls hold a bare pointer to this icon; once cancelled,
    // their callbacks return without touching it. The watches and the name hold the same pointer
    // and go next. The item and menu server are dropped before the connection is closed, and
    // m_xembed before m_menu, which its callback pops up.
    g_cancellable_cancel(m_cancellable.get());
    for (guint watch : m_watches)
        g_bus_unwatch_name(watch);
    if (m_owner_id)
        g_bus_unown_name(m_owner_id);
    m_item.reset();
    m_menu_server.reset();
    m_xembed.reset();
    m_menu.reset();
    // The icon's own connection goes with it, and with it the icon's name on the bus.
    if (m_look.own_connection && m_bus)
        g_dbus_connection_close(m_bus.get(), nullptr, nullptr, nullptr);
}

Result<> GtkTrayIcon::set_tooltip(std::string_view text) {
    // With an explicit length, g_utf8_validate rejects embedded NULs as well. D-Bus strings must
    // be valid UTF-8, and checking before any change leaves the old tooltip in place on failure.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return make_error("the tooltip is not valid UTF-8 text");
    m_tooltip = std::string(text);
    // While a page has set its own tooltip, the new text is only stored and neither backend is
    // touched.
    if (!m_page_tooltip) {
        m_xembed->set_tooltip(m_tooltip);
        if (m_item)
            m_item->set_tooltip(m_tooltip);
    }
    return {};
}

void GtkTrayIcon::set_page_tooltip(std::optional<std::string> text) {
    m_page_tooltip = std::move(text);
    m_xembed->set_tooltip(shown_tooltip());
    if (m_item)
        m_item->set_tooltip(shown_tooltip());
}

void GtkTrayIcon::set_image(glib::RefPtr<GdkPixbuf> image) {
    // A null image means going back to the look's own one, whose pixmaps are ready made.
    // m_look.image is left alone here, so this works after any number of changes.
    const bool own = !image;
    m_image = own ? m_look.image : std::move(image);
    m_xembed->set_image(m_image);
    if (m_item)
        m_item->set_pixmaps(own ? m_look.pixmaps : tray_pixmaps(m_image.get()));
}

void GtkTrayIcon::set_title(std::string_view title) {
    m_look.title = std::string(title);
    m_xembed->set_title(m_look.title);
    if (m_item)
        m_item->set_title(m_look.title);
}

void GtkTrayIcon::set_visible(bool visible) {
    if (visible == m_visible)
        return;
    m_visible = visible;
    // There is no name to request or give up before the connection arrives; on_bus() looks at
    // m_visible and requests it then.
    if (!m_bus) {
        update_backend();
        return;
    }
    if (visible) {
        // m_registered is empty at this point, so update_backend() shows the XEmbed icon at once
        // and hides it again when a watcher accepts the item.
        own_name();
        update_backend();
        return;
    }
    // Giving up the name tells hosts that follow it that the item has gone, though the objects
    // stay exported. An empty m_service stops register_with() and makes a late reply count for
    // nothing. The watches are kept, so m_watchers stays current for the next time the icon is
    // shown.
    if (m_owner_id)
        g_bus_unown_name(m_owner_id);
    m_owner_id = 0;
    m_service.clear();
    m_registered.clear();
    update_backend();
}

void GtkTrayIcon::set_menu(std::shared_ptr<TrayMenuSource> menu) {
    m_menu = std::move(menu);
    menu_changed();
}

void GtkTrayIcon::menu_changed() {
    // Nothing is lost when the server does not exist yet, as on_bus() publishes it with the nodes
    // of that moment.
    if (m_menu_server)
        m_menu_server->set_nodes(menu_nodes());
}

void GtkTrayIcon::set_menu_on_left_click(bool on) {
    m_menu_on_left = on;
    // Without a menu the flag stays false, so hosts are not told to open an empty one on the left
    // click.
    if (m_item)
        m_item->set_item_is_menu(on && m_menu);
}

std::vector<DbusMenuNode> GtkTrayIcon::menu_nodes() {
    return m_menu ? m_menu->nodes() : std::vector<DbusMenuNode>{};
}

GtkMenu* GtkTrayIcon::menu_to_pop_up() {
    return m_menu ? m_menu->popup_menu() : nullptr;
}

void GtkTrayIcon::start() {
    // The item's path is fixed, so the shared connection has room for one item; an icon with
    // own_connection gets a private one further down.
    if (!m_look.own_connection) {
        g_bus_get(
            G_BUS_TYPE_SESSION, m_cancellable.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
                g_autoptr(GError) error = nullptr;
                GDBusConnection* bus = g_bus_get_finish(result, &error);
                // Cancellation comes from the destructor, so data may point at a destroyed icon
                // and this test has to stay ahead of its use. Any other failure goes on with a
                // null bus and leads to update_backend().
                if (!bus && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    return;
                guarded("tray: session bus", [&] { static_cast<GtkTrayIcon*>(data)->connected(bus); });
            },
            this);
        return;
    }
    // The address is read from the environment; only an autolaunched bus would be looked up further,
    // and the shell never autolaunches one.
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        log::warning(log::kTray,
                     std::string("tray: no session bus: ") + (error ? error->message : "unknown"));
        update_backend();
        return;
    }
    // The message bus flag makes GIO introduce itself to the bus and receive a unique name,
    // without which the connection could not own the icon's name.
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, m_cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            g_autoptr(GError) error = nullptr;
            GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
            if (!bus && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return;
            if (!bus)
                log::warning(log::kTray, std::string("tray: cannot connect to the session bus: ") +
                                             (error ? error->message : "unknown"));
            guarded("tray: session bus", [&] { static_cast<GtkTrayIcon*>(data)->connected(bus); });
        },
        this);
}

void GtkTrayIcon::connected(GDBusConnection* bus) {
    if (bus)
        on_bus(bus);
    else
        update_backend();
}

// --- Session bus ---------------------------------------------------------------------------------

void GtkTrayIcon::on_bus(GDBusConnection* bus) {
    // The finish functions hand over a reference, so it is adopted and no further one is taken.
    m_bus = glib::RefPtr<GDBusConnection>::adopt(bus);
    auto unpublished = [this](const Error& error) {
        // Another part of this process holds the paths; the XEmbed icon still serves.
        log::warning(log::kTray, "tray: cannot publish the status notifier item: " + error.message);
        update_backend();
    };
    // The members are read now, which brings in whatever was set while the connection was pending.
    // Comparing the pointers tells the look's own image, with its ready pixmaps, from one given to
    // set_image(), which is converted here.
    StatusNotifierItem::Content content{
        .id = !m_look.own_connection ? std::string(QUORVANE_APP_ID_TEXT)
                                     : std::string(QUORVANE_APP_ID_TEXT) + "." + m_options.id,
        .title = m_look.title,
        .pixmaps = m_image.get() == m_look.image.get() ? m_look.pixmaps : tray_pixmaps(m_image.get()),
        .tooltip = shown_tooltip(),
        .item_is_menu = m_menu_on_left && m_menu};
    Result<std::unique_ptr<StatusNotifierItem>> item = StatusNotifierItem::publish(
        bus, std::move(content),
        {.on_icon_event = [this](const TrayIconEvent& event) { icon_event(event); },
         .on_context_menu = [this](int x, int y) { defer_self([this, x, y] { popup_menu_at(x, y); }); }});
    if (!item)
        return unpublished(item.error());
    m_item = std::move(*item);
    Result<std::unique_ptr<DbusMenuServer>> menu = DbusMenuServer::publish(
        bus, menu_nodes(), [this](std::string_view key) { menu_item_chosen(std::string(key)); });
    if (!menu)
        return unpublished(menu.error());
    m_menu_server = std::move(*menu);
    m_menu_server->on_opened([this] {
        defer_self([this] {
            if (m_on_menu_opened)
                m_on_menu_opened();
        });
    });
    // The name is requested last, so a host that hears of it finds the item and the menu already
    // exported.
    if (m_visible)
        own_name();
}

void GtkTrayIcon::own_name() {
    if (m_owner_id)
        return;
    // The second icon of process 4242 asks for org.kde.StatusNotifierItem-4242-2. With
    // DO_NOT_QUEUE a name already taken fails at once through the second callback, instead of
    // waiting for its owner to leave.
    const std::string name =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(m_serial);
    m_owner_id = g_bus_own_name_on_connection(
        m_bus.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar* owned, gpointer data) {
            auto* self = static_cast<GtkTrayIcon*>(data);
            guarded("tray: name", [&] {
                self->m_service = owned;
                // m_service has to be set before this call, which does nothing without it. The
                // first time, m_watchers is still empty and the loop below is idle, as the new
                // watches register the item when they report. When the icon is shown again the
                // watches already exist and stay silent, so the loop does the registering.
                self->watch_watchers();
                for (const std::string& watcher : self->m_watchers)
                    self->register_with(watcher);
            });
        },
        [](GDBusConnection* connection, const gchar*, gpointer data) {
            auto* self = static_cast<GtkTrayIcon*>(data);
            guarded("tray: name", [&] {
                // Without the name, hosts can still reach the item by the connection's unique name; an
                // icon of its own connection would then stay with watchers after it has gone.
                if (self->m_service.empty() && connection && !self->m_look.own_connection) {
                    self->m_service = g_dbus_connection_get_unique_name(connection);
                    self->watch_watchers();
                    for (const std::string& watcher : self->m_watchers)
                        self->register_with(watcher);
                }
            });
        },
        this, nullptr);
}

void GtkTrayIcon::watch_watchers() {
    if (!m_watches.empty() || m_service.empty())
        return;
    for (const char* name : kWatcherNames) {
        // GIO reports the present state of each name first and its changes after that. A name
        // without an owner arrives at the second callback, which is how the XEmbed icon comes up
        // on a desktop with no watcher.
        m_watches.push_back(g_bus_watch_name_on_connection(
            m_bus.get(), name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar* watcher, const gchar*, gpointer data) {
                auto* self = static_cast<GtkTrayIcon*>(data);
                guarded("tray: watcher", [&] {
                    self->m_watchers.insert(watcher);
                    self->register_with(watcher);
                });
            },
            [](GDBusConnection*, const gchar* watcher, gpointer data) {
                auto* self = static_cast<GtkTrayIcon*>(data);
                guarded("tray: watcher", [&] {
                    self->m_watchers.erase(watcher);
                    // The registration went with the watcher. If the other watcher still has the
                    // item, m_registered is not empty and the XEmbed icon stays hidden.
                    self->m_registered.erase(watcher);
                    self->update_backend();
                });
            },
            this, nullptr));
    }
}

// Called whenever a watcher gets a new owner (a panel that starts or restarts), so the new one
// learns of the item.
void GtkTrayIcon::register_with(const std::string& watcher) {
    if (m_service.empty())
        return;
    // A new owner knows nothing of an earlier registration, so the entry is removed until it has
    // accepted the item itself. The backend on show does not change before the reply.
    m_registered.erase(watcher);
    // The name is copied because the reply arrives after this function has returned, when the
    // caller's string may be gone.
    struct Pending {
        GtkTrayIcon* self;
        std::string watcher;
    };
    // The watcher's name is passed twice because it serves as both bus name and interface name.
    // NO_AUTO_START keeps the call from launching a watcher that is not running.
    g_dbus_connection_call(
        m_bus.get(), watcher.c_str(), kWatcherPath, watcher.c_str(), "RegisterStatusNotifierItem",
        g_variant_new("(s)", m_service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs,
        m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer p) {
            // Ownership is taken first, so Pending is freed on each way out, the cancelled one
            // included, where self must not be used.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return;
            if (!reply)
                log::warning(log::kTray,
                             "tray: " + pending->watcher + " refused the item: " + error->message);
            guarded("tray: registration", [&] {
                // A name given up meanwhile (the icon hidden) is not registered any more.
                if (reply && !pending->self->m_service.empty())
                    pending->self->m_registered.insert(pending->watcher);
                pending->self->update_backend();
            });
        },
        new Pending{this, watcher});
}

// The StatusNotifierItem when a watcher has taken it, the XEmbed icon otherwise; nothing when hidden.
void GtkTrayIcon::update_backend() {
    // One acceptance is enough to hide the XEmbed icon; otherwise the panel could show the same
    // icon twice.
    if (!m_visible || !m_registered.empty()) {
        m_xembed->hide();
        return;
    }
    m_xembed->show();
}

// --- Handlers ------------------------------------------------------------------------------------

void GtkTrayIcon::defer_self(std::function<void()> fn) {
    defer(m_alive, std::move(fn));
}

// Handlers run from the main loop after the D-Bus reply has been sent, so a host never waits on
// a window being shown or on the application ending.
void GtkTrayIcon::menu_item_chosen(std::string item_id) {
    // The id is held by value, since the menu server passes only a view. m_menu is read when the
    // action runs, so a menu set in the meantime gets the choice.
    defer_self([this, item_id = std::move(item_id)] {
        if (m_menu)
            m_menu->chosen(item_id);
    });
}

void GtkTrayIcon::icon_event(const TrayIconEvent& event) {
    defer_self([this, event] {
        using Event = TrayIconEvent;
        // With the menu on the left click, the application sees neither half of it: the press is
        // swallowed and the release opens the menu. Without a menu, the click reaches
        // on_icon_event as usual.
        if (m_menu_on_left && m_menu && event.kind == Event::Kind::Click &&
            event.button == Event::Button::Left) {
            if (event.state == Event::ButtonState::Up)
                popup_menu_at(event.x, event.y);
            return;
        }
        if (m_options.on_icon_event)
            m_options.on_icon_event(m_app, event);
    });
}

// A host that draws no menu of its own asks for ours at the pointer (root coordinates).
void GtkTrayIcon::popup_menu_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return; // Wayland places no menu at given coordinates; such hosts show the dbusmenu.
    GtkMenu* menu = menu_to_pop_up();
    if (!menu)
        return;
    GdkWindow* root = gdk_get_default_root_window();
    // A rectangle of one pixel stands for the pointer. With both anchors north-west, the menu's
    // top left corner meets it, so 800, 20 opens the menu down and to the right from there if it
    // fits.
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(menu, root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

Result<TrayIconLook> default_look() {
    // The icon is a copy of the default window icon; the pixmap sizes hosts expect are 16 to 64.
    g_autoptr(GList) icons = gtk_window_get_default_icon_list();
    std::vector<Pixmap> pixmaps;
    GdkPixbuf* largest = nullptr;
    // With icons of 16, 48 and 256, hosts are offered 16 and 48 while the look's image is the 256
    // one. Only the width decides which is largest, and the first wins a tie. A scaled pixmap is
    // made further down only when no icon fits.
    for (GList* l = icons; l; l = l->next) {
        auto* pixbuf = GDK_PIXBUF(l->data);
        const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
        if (w >= kPixmapMin && w <= kPixmapMax && h >= kPixmapMin && h <= kPixmapMax)
            pixmaps.push_back(to_pixmap(pixbuf));
        if (!largest || w > gdk_pixbuf_get_width(largest))
            largest = pixbuf;
    }
    if (!largest)
        return make_error("the tray icon cannot be created: the application has no window icon");
    if (pixmaps.empty()) {
        g_autoptr(GdkPixbuf) scaled =
            gdk_pixbuf_scale_simple(largest, kPixmapMax, kPixmapMax, GDK_INTERP_BILINEAR);
        if (!scaled)
            return make_error("the tray icon cannot be created: out of memory");
        pixmaps.push_back(to_pixmap(scaled));
    }
    TrayIconLook look;
    // Freeing the list frees only its nodes, and the pixbufs belong to GTK, so the look takes its
    // own reference.
    look.image = glib::RefPtr<GdkPixbuf>::ref(largest);
    look.pixmaps = std::move(pixmaps);
    return look;
}

Result<TrayIcon*> GtkTrayFacility::create_tray(App& app, TrayOptions options) {
    if (options.id.empty())
        return make_error("a tray icon needs an id");
    // tray_by_id() returns the first match, so a second icon with the same id could not be looked
    // up.
    if (tray_by_id(options.id))
        return make_error("a tray icon with id '" + options.id + "' already exists");
    if (!g_utf8_validate(options.tooltip.c_str(), -1, nullptr))
        return make_error("the tooltip is not valid UTF-8 text");

    TrayIconLook look = TRY(default_look());
    look.title = "Quorvane";

    GtkWidget* created = gtk_menu_new();
    if (!created)
        return make_error("the tray menu cannot be created");
    glib::RefPtr<GtkWidget> menu = glib::RefPtr<GtkWidget>::sink(created);
    for (const TrayMenuItem& item : options.menu) {
        if (item.id.empty() || !g_utf8_validate(item.label.c_str(), -1, nullptr)) {
            // Destroying the menu takes the entries appended so far with it, so a bad item leaves
            // nothing half built.
            gtk_widget_destroy(menu.get());
            return make_error("the tray menu item '" + item.id + "' cannot be created");
        }
        // The label as given: no mnemonic, no accelerator.
        GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), entry);
        gtk_widget_show(entry);
    }

    // The menu's handler is called with the application, which the icon holds; the source only hands
    // the choice on.
    auto on_menu_event = options.on_menu_event;
    // FixedMenu numbers and connects the entries in its constructor, so they must all be in the
    // menu by now. It also has to be made before options is moved into the icon on the next
    // statement.
    auto source = std::make_shared<FixedMenu>(options.menu, std::move(menu),
                                              [&app, on_menu_event](std::string_view item_id) {
                                                  if (on_menu_event)
                                                      on_menu_event(app, item_id);
                                              });
    auto icon = std::make_unique<GtkTrayIcon>(app, std::move(options), std::move(look), std::move(source));
    // The facility owns the icon through m_icons; the caller gets a plain pointer that is valid
    // only while it stays there.
    GtkTrayIcon* raw = icon.get();
    m_icons.push_back(std::move(icon));
    raw->start();
    return raw;
}

Result<> GtkTrayFacility::attach(App& app) {
    // The desktop entry is named after the application id.
    m_desktop_id = app.context().identifier;
    page_documents(app).on_gone([this](const DocumentRef& document) { m_main_refs.erase(document); });
    return {};
}

Result<> GtkTrayFacility::set_launcher_count(uint32_t unread) {
    // The session bus is the one the application already holds, so this does not wait for a connection.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return send_launcher_count(bus, m_desktop_id, unread);
}

// Null means no icon has this id, which is what create_tray() needs to see before it accepts a new
// one.
TrayIcon* GtkTrayFacility::tray_by_id(std::string_view id) {
    for (const auto& icon : m_icons)
        if (icon->id() == id)
            return icon.get();
    return nullptr;
}

} // namespace gtk

std::unique_ptr<TrayFacility> make_tray_facility() {
    return std::make_unique<gtk::GtkTrayFacility>();
}

} // namespace quorvane::shell
