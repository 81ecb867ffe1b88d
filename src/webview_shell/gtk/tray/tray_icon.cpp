#include "webview_shell/gtk/tray/tray_icon.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <unistd.h>
#include <utility>

#include "base/guarded.h"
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
constexpr int kRegisterTimeoutMs = 10'000;

// Runs `fn` from the main loop, once the D-Bus reply that asked for it has gone out. The action is
// dropped when its icon is gone by then.
void defer(std::weak_ptr<void> alive, std::function<void()> fn) {
    struct Deferred {
        std::weak_ptr<void> alive;
        std::function<void()> fn;
    };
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

} // namespace

GtkTrayIcon::GtkTrayIcon(App& app, TrayOptions options, std::vector<Pixmap> pixmaps,
                         glib::RefPtr<GdkPixbuf> image, glib::RefPtr<GtkWidget> menu)
    : m_app(app), m_options(std::move(options)), m_tooltip(m_options.tooltip), m_pixmaps(std::move(pixmaps)),
      m_menu(std::move(menu)), m_cancellable(glib::RefPtr<GCancellable>::adopt(g_cancellable_new())),
      m_xembed(std::make_unique<XEmbedIcon>(std::move(image), m_tooltip, m_menu.get(),
                                            [this](const TrayIconEvent& event) { icon_event(event); })) {}

GtkTrayIcon::~GtkTrayIcon() {
    g_cancellable_cancel(m_cancellable.get());
    for (guint watch : m_watches)
        g_bus_unwatch_name(watch);
    if (m_owner_id)
        g_bus_unown_name(m_owner_id);
    m_item.reset();
    m_menu_server.reset();
    m_xembed.reset();
    m_menu_activations.clear();
    if (m_menu)
        gtk_widget_destroy(m_menu.get());
}

Result<> GtkTrayIcon::set_tooltip(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return make_error("the tooltip is not valid UTF-8 text");
    m_tooltip = std::string(text);
    m_xembed->set_tooltip(m_tooltip);
    if (m_item)
        m_item->set_tooltip(m_tooltip);
    return {};
}

void GtkTrayIcon::start() {
    connect_menu_items();
    g_bus_get(
        G_BUS_TYPE_SESSION, m_cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            g_autoptr(GError) error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            if (!bus && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return;
            auto* self = static_cast<GtkTrayIcon*>(data);
            guarded("tray: session bus", [&] {
                if (bus)
                    self->on_bus(bus);
                else
                    self->update_backend();
            });
        },
        this);
}

// --- Session bus ---------------------------------------------------------------------------------

void GtkTrayIcon::on_bus(GDBusConnection* bus) {
    m_bus = glib::RefPtr<GDBusConnection>::adopt(bus);
    auto unpublished = [this](const Error& error) {
        // Another part of this process holds the paths; the XEmbed icon still serves.
        log::warning(log::kTray, "tray: cannot publish the status notifier item: " + error.message);
        update_backend();
    };
    Result<std::unique_ptr<StatusNotifierItem>> item = StatusNotifierItem::publish(
        bus, std::move(m_pixmaps), m_tooltip,
        {.on_icon_event = [this](const TrayIconEvent& event) { icon_event(event); },
         .on_context_menu = [this](int x, int y) { defer_self([this, x, y] { popup_menu_at(x, y); }); }});
    if (!item)
        return unpublished(item.error());
    m_item = std::move(*item);
    Result<std::unique_ptr<DbusMenuServer>> menu = DbusMenuServer::publish(
        bus, m_options.menu, [this](std::string_view item_id) { menu_item_chosen(std::string(item_id)); });
    if (!menu)
        return unpublished(menu.error());
    m_menu_server = std::move(*menu);
    // The name hosts know us by: unique to this process, as the protocol asks.
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    m_owner_id = g_bus_own_name_on_connection(
        bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar* owned, gpointer data) {
            auto* self = static_cast<GtkTrayIcon*>(data);
            guarded("tray: name", [&] {
                self->m_service = owned;
                self->watch_watchers();
            });
        },
        [](GDBusConnection* connection, const gchar*, gpointer data) {
            auto* self = static_cast<GtkTrayIcon*>(data);
            guarded("tray: name", [&] {
                // Without the name, hosts can still reach the item by the connection's unique name.
                if (self->m_service.empty() && connection)
                    self->m_service = g_dbus_connection_get_unique_name(connection);
                self->watch_watchers();
            });
        },
        this, nullptr);
}

void GtkTrayIcon::watch_watchers() {
    if (!m_watches.empty() || m_service.empty())
        return;
    for (const char* name : kWatcherNames) {
        m_watches.push_back(g_bus_watch_name_on_connection(
            m_bus.get(), name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar* watcher, const gchar*, gpointer data) {
                guarded("tray: watcher", [&] { static_cast<GtkTrayIcon*>(data)->register_with(watcher); });
            },
            [](GDBusConnection*, const gchar* watcher, gpointer data) {
                auto* self = static_cast<GtkTrayIcon*>(data);
                guarded("tray: watcher", [&] {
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
    m_registered.erase(watcher);
    struct Pending {
        GtkTrayIcon* self;
        std::string watcher;
    };
    g_dbus_connection_call(
        m_bus.get(), watcher.c_str(), kWatcherPath, watcher.c_str(), "RegisterStatusNotifierItem",
        g_variant_new("(s)", m_service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs,
        m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer p) {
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
                if (reply)
                    pending->self->m_registered.insert(pending->watcher);
                pending->self->update_backend();
            });
        },
        new Pending{this, watcher});
}

// The StatusNotifierItem when a watcher has taken it, the XEmbed icon otherwise.
void GtkTrayIcon::update_backend() {
    const bool as_item = !m_registered.empty();
    if (as_item) {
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
    defer_self([this, item_id = std::move(item_id)] {
        if (m_options.on_menu_event)
            m_options.on_menu_event(m_app, item_id);
    });
}

void GtkTrayIcon::icon_event(const TrayIconEvent& event) {
    defer_self([this, event] {
        if (m_options.on_icon_event)
            m_options.on_icon_event(m_app, event);
    });
}

void GtkTrayIcon::connect_menu_items() {
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(m_menu.get()));
    size_t index = 0;
    for (GList* child = children; child; child = child->next, ++index) {
        g_object_set_data(G_OBJECT(child->data), "quorvane-tray-index", GSIZE_TO_POINTER(index));
        m_menu_activations.emplace_back(
            child->data, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                auto* self = static_cast<GtkTrayIcon*>(data);
                const size_t i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "quorvane-tray-index"));
                if (i < self->m_options.menu.size())
                    guarded("tray: menu", [&] { self->menu_item_chosen(self->m_options.menu[i].id); });
            }),
            this);
    }
}

// A host that draws no menu of its own asks for ours at the pointer (root coordinates).
void GtkTrayIcon::popup_menu_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return; // Wayland places no menu at given coordinates; such hosts show the dbusmenu.
    GdkWindow* root = gdk_get_default_root_window();
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(m_menu.get()), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
}

Result<TrayIcon*> GtkTrayFacility::create_tray(App& app, TrayOptions options) {
    if (options.id.empty())
        return make_error("a tray icon needs an id");
    if (tray_by_id(options.id))
        return make_error("a tray icon with id '" + options.id + "' already exists");
    if (!g_utf8_validate(options.tooltip.c_str(), -1, nullptr))
        return make_error("the tooltip is not valid UTF-8 text");

    // The icon is a copy of the default window icon; the pixmap sizes hosts expect are 16 to 64.
    g_autoptr(GList) icons = gtk_window_get_default_icon_list();
    std::vector<Pixmap> pixmaps;
    GdkPixbuf* largest = nullptr;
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
    glib::RefPtr<GdkPixbuf> image = glib::RefPtr<GdkPixbuf>::ref(largest);

    GtkWidget* created = gtk_menu_new();
    if (!created)
        return make_error("the tray menu cannot be created");
    glib::RefPtr<GtkWidget> menu = glib::RefPtr<GtkWidget>::sink(created);
    for (const TrayMenuItem& item : options.menu) {
        if (item.id.empty() || !g_utf8_validate(item.label.c_str(), -1, nullptr)) {
            gtk_widget_destroy(menu.get());
            return make_error("the tray menu item '" + item.id + "' cannot be created");
        }
        // The label as given: no mnemonic, no accelerator.
        GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), entry);
        gtk_widget_show(entry);
    }

    auto icon = std::make_unique<GtkTrayIcon>(app, std::move(options), std::move(pixmaps), std::move(image),
                                              std::move(menu));
    GtkTrayIcon* raw = icon.get();
    m_icons.push_back(std::move(icon));
    raw->start();
    return raw;
}

Result<> GtkTrayFacility::attach(App& app) {
    // The desktop entry is named after the application id.
    m_desktop_id = app.context().identifier;
    return {};
}

Result<> GtkTrayFacility::set_launcher_count(uint32_t unread) {
    // The session bus is the one the application already holds, so this does not wait for a connection.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return send_launcher_count(bus, m_desktop_id, unread);
}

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
