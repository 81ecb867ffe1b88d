// The notification-area icon on Linux desktops. A StatusNotifierItem of our own over GDBus, with the menu
// as a com.canonical.dbusmenu, serves KDE Plasma, Xfce, Cinnamon, MATE and GNOME with the AppIndicator
// extension; app-indicator libraries are not used because their hosts drop the left click (Activate) and
// the tooltip. Where no StatusNotifierWatcher is on the session bus (or there is no bus), GTK's
// GtkStatusIcon puts the same icon into an XEmbed system tray. The icon follows watchers as they come
// and go, so a panel restart or a tray started later finds it again.

#include "webview_shell/tray_facility.h"

#include <cstdio>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <memory>
#include <set>
#include <unistd.h>

#include "base/identity.h"
#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell {
namespace gtk {
namespace {

// Puts an application icon with a menu into the desktop's notification area, either as D-Bus
// objects that a panel reads or as a GtkStatusIcon on X11. The facility validates the options,
// builds pixmaps and a GTK menu from them, stores the icon and starts it. The icon then goes
// through a chain of asynchronous steps: get the bus, publish both objects, own a name, watch for
// watchers, register with them. The outcome of each registration goes into one set, and whether
// that set is empty decides which of the two forms shows. Clicks and menu choices from both forms
// meet in the same two functions, which hand them to the application's handlers later, from the
// main loop. Callbacks carry a raw pointer to the icon, so its destructor has to cut each of these
// routes.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Hosts ask for the kde name; some newer ones also own the freedesktop one.
constexpr const char* kWatcherNames[] = {"org.kde.StatusNotifierWatcher",
                                         "org.freedesktop.StatusNotifierWatcher"};
// Both bounds are inclusive and apply to width and height alike, so 16x16 and 64x64 pass while
// 128x128 does not. The upper one is also the side length of the scaled image made when no icon
// fits.
constexpr int kPixmapMin = 16;
constexpr int kPixmapMax = 64;
// How long a watcher may take to answer the registration; after that the call fails and is handled
// like a refusal.
constexpr int kRegisterTimeoutMs = 10'000;
// The revision can stay constant because the menu's entries are fixed once the icon is made.
// LayoutUpdated and GetLayout must report the same number, so a menu that could change would need
// a counter here.
constexpr guint32 kMenuRevision = 1;

// GDBus checks incoming calls against this description before a handler runs, which is why the
// handlers can unpack arguments with fixed format strings. A changed argument type here needs the
// matching change there. The order of the two interfaces matters too: on_bus picks them by index.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The returned node stays alive until the process ends and is shared by the icons, so callers must
// not unref it.
GDBusNodeInfo* introspection() {
    // Parsed once; the text is ours and fixed, so a parse failure is a bug.
    static GDBusNodeInfo* node = [] {
        GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        g_assert(parsed);
        return parsed;
    }();
    return node;
}

// One icon image as StatusNotifierItem hosts take it: ARGB32 in network byte order, row after row.
struct Pixmap {
    // The dimensions go to the host beside the bytes, so argb must hold exactly width * height * 4
    // of them.
    int width = 0, height = 0;
    std::vector<guint8> argb;
};

// Reorders GdkPixbuf's RGB or RGBA bytes into alpha, red, green, blue. A pixel stored as 10 20 30
// 80 (hex, alpha last) comes out as 80 10 20 30. Writing single bytes in that order gives network
// byte order whatever the machine's own order is.
Pixmap to_pixmap(GdkPixbuf* pixbuf) {
    Pixmap out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // Rows may be padded, so the start of a row has to come from the stride and not from width *
    // channels.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.argb.reserve(static_cast<size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        const guint8* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const guint8* p = row + x * channels;
            // An image without an alpha channel has three bytes per pixel; reading p[3] there
            // would take the next pixel's red, so such pixels are made fully opaque.
            out.argb.push_back(alpha ? p[3] : 0xff);
            out.argb.push_back(p[0]);
            out.argb.push_back(p[1]);
            out.argb.push_back(p[2]);
        }
    }
    return out;
}

// Returns a floating variant that the caller's g_variant_new or the property reply takes over. The
// array type is named up front, so an empty list still gives a valid empty a(iiay); the overlay,
// attention and tooltip images rely on that.
GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const Pixmap& p : pixmaps) {
        // The bytes are copied into the variant, so the pixmap may change or go away afterwards.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

// Runs `fn` from the main loop, once the D-Bus reply that asked for it has gone out. The action is
// dropped when its icon is gone by then.
void defer(std::weak_ptr<void> alive, std::function<void()> fn) {
    // Owns the closure until the source is removed, so the function object itself survives even
    // when running it destroys the icon.
    struct Deferred {
        std::weak_ptr<void> alive;
        std::function<void()> fn;
    };
    // The destroy notify frees the closure whether the source ran or was removed before its turn,
    // so the callback must not delete it itself.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* deferred = static_cast<Deferred*>(p);
            // The weak pointer is checked when the action runs, not when it is queued: an icon
            // destroyed in between makes lock() return null, and the raw `this` inside the closure
            // is never used.
            if (deferred->alive.lock())
                guarded("tray", deferred->fn);
            return G_SOURCE_REMOVE;
        },
        new Deferred{std::move(alive), std::move(fn)}, [](gpointer p) { delete static_cast<Deferred*>(p); });
}

// One icon in both of its forms. Construction only stores the parts; start() sets things going and
// belongs after it, once, since a second call would connect the menu entries twice. The object
// must stay at one address, because D-Bus and GTK callbacks hold its raw pointer.
class GtkTrayIcon final : public TrayIcon {
public:
    // The tooltip is initialized from m_options, not from the parameter, which has been moved from
    // by then. This depends on m_options being declared before m_tooltip.
    GtkTrayIcon(App& app, TrayOptions options, std::vector<Pixmap> pixmaps, GObjectPtr<GdkPixbuf> image,
                GObjectPtr<GtkWidget> menu)
        : m_app(app), m_options(std::move(options)), m_tooltip(m_options.tooltip),
          m_pixmaps(std::move(pixmaps)), m_image(std::move(image)), m_menu(std::move(menu)),
          m_cancellable(g_cancellable_new()) {}

    // Closes the ways back into this object before its members go: pending calls, name watches,
    // the owned name, the published objects and the GTK signal handlers.
    ~GtkTrayIcon() override {
        // The pending g_bus_get and registration calls still run their callbacks after this, but
        // with a cancelled error, on which they return without touching the icon.
        g_cancellable_cancel(m_cancellable.get());
        for (guint watch : m_watches)
            g_bus_unwatch_name(watch);
        if (m_owner_id)
            g_bus_unown_name(m_owner_id);
        // m_registrations can hold one id instead of two when publishing the menu failed, so the
        // loop takes whatever is there.
        if (m_bus) {
            for (guint registration : m_registrations)
                g_dbus_connection_unregister_object(m_bus.get(), registration);
        }
        if (m_status_icon) {
            // The handlers have this object as their data, so they are disconnected before the
            // status icon is changed or released.
            g_signal_handlers_disconnect_by_data(m_status_icon.get(), this);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_visible(m_status_icon.get(), FALSE);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        // Destroying the menu also destroys its entries, whose activate handlers hold `this`.
        // Dropping the reference alone would not guarantee that if something else still held one.
        if (m_menu)
            gtk_widget_destroy(m_menu.get());
    }

    const std::string& id() const override { return m_options.id; }
    const std::string& tooltip() const override { return m_tooltip; }

    [[nodiscard]] Result<> set_tooltip(std::string_view text) override {
        // Validation comes before anything is stored, so a rejected text leaves the old tooltip
        // showing. With an explicit length, GLib also rejects embedded null bytes, which would
        // otherwise cut the text short at the c_str() calls.
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            return make_error("the tooltip is not valid UTF-8 text");
        m_tooltip = std::string(text);
        // With no status icon yet there is nothing to update: show_status_icon reads m_tooltip
        // when it creates one.
        if (m_status_icon) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_tooltip_text(m_status_icon.get(), m_tooltip.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        // The signal carries no text; it tells hosts to read the ToolTip property again, so
        // m_tooltip has to be assigned first. Before the item is published no signal is needed,
        // since a host's first read gets the current value.
        if (m_bus && !m_registrations.empty())
            emit_item_signal("NewToolTip", nullptr);
        return {};
    }

    // Connects to the session bus in the background; until it is known whether a watcher is there,
    // no icon shows.
    void start() {
        // The menu entries are connected first, so that they work in either form, including when
        // no bus is found.
        connect_menu_items();
        g_bus_get(
            G_BUS_TYPE_SESSION, m_cancellable.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
                g_autoptr(GError) error = nullptr;
                // A null result has two meanings: cancelled, when the icon is already being
                // destroyed, or no session bus, when the icon must still appear in the XEmbed
                // tray.
                GDBusConnection* bus = g_bus_get_finish(result, &error);
                // This test has to come before `data` is used, because after a cancel the pointer
                // may refer to a destroyed icon.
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

private:
    // --- Session bus ---------------------------------------------------------------------------------

    void on_bus(GDBusConnection* bus) {
        // g_bus_get_finish hands over a reference, which m_bus keeps from here on. The rest of the
        // class takes a non-null m_bus to mean that the bus was reached.
        m_bus = GObjectPtr<GDBusConnection>(bus);
        static const GDBusInterfaceVTable item_vtable{
            guard<on_item_call>, guard<on_item_property>, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable{
            guard<on_menu_call>, guard<on_menu_property>, nullptr, {}};
        g_autoptr(GError) error = nullptr;
        // Both objects are published before the name is requested, so a host that calls as soon as
        // it sees the item finds them in place.
        const guint item = g_dbus_connection_register_object(bus, kItemPath, introspection()->interfaces[0],
                                                             &item_vtable, this, nullptr, &error);
        const guint menu =
            item ? g_dbus_connection_register_object(bus, kMenuPath, introspection()->interfaces[1],
                                                     &menu_vtable, this, nullptr, &error)
                 : 0;
        // Each id is stored as soon as it is known, so that if the second registration fails the
        // destructor still withdraws the first.
        if (item)
            m_registrations.push_back(item);
        if (menu)
            m_registrations.push_back(menu);
        // Returning here means no name is owned and no watcher is watched, so m_registered stays
        // empty and update_backend chooses the status icon.
        if (!item || !menu) {
            // Another part of this process holds the paths; the XEmbed icon still serves.
            std::fprintf(stderr, "tray: cannot publish the status notifier item: %s\n",
                         error ? error->message : "unknown error");
            update_backend();
            return;
        }
        // Announces revision 1 with parent 0, the root, meaning the whole menu is to be read anew.
        g_dbus_connection_emit_signal(bus, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                      g_variant_new("(ui)", kMenuRevision, 0), nullptr);
        // The name hosts know us by: unique to this process, as the protocol asks.
        const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        // A process with id 4242 asks for org.kde.StatusNotifierItem-4242-1. With DO_NOT_QUEUE a
        // name already taken is reported as lost at once instead of leaving the request waiting.
        // Both callbacks end in watch_watchers, so registration begins only after m_service has
        // been settled.
        m_owner_id = g_bus_own_name_on_connection(
            bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, const gchar* owned, gpointer data) {
                auto* self = static_cast<GtkTrayIcon*>(data);
                guarded("tray: name", [&] {
                    // Copied into a string because the registration calls need the name long after
                    // this callback has returned.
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

    // Both name callbacks can lead here, for example when the name is acquired and later lost. The
    // first check keeps a second pass from adding duplicate watches; the second stops it while
    // there is no service name to register.
    void watch_watchers() {
        if (!m_watches.empty() || m_service.empty())
            return;
        for (const char* name : kWatcherNames) {
            // GLib reports the present state soon after the watch begins, not just later changes.
            // A watcher already running therefore triggers the registration, and a missing one
            // triggers the vanished callback, which is how the XEmbed icon gets its first chance
            // to show.
            m_watches.push_back(g_bus_watch_name_on_connection(
                m_bus.get(), name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                [](GDBusConnection*, const gchar* watcher, const gchar*, gpointer data) {
                    guarded("tray: watcher",
                            [&] { static_cast<GtkTrayIcon*>(data)->register_with(watcher); });
                },
                [](GDBusConnection*, const gchar* watcher, gpointer data) {
                    auto* self = static_cast<GtkTrayIcon*>(data);
                    guarded("tray: watcher", [&] {
                        // The entry is removed before the form is chosen again, because
                        // update_backend looks at nothing but this set.
                        self->m_registered.erase(watcher);
                        self->update_backend();
                    });
                },
                this, nullptr));
        }
    }

    // Called whenever a watcher gets a new owner (a panel that starts or restarts), so the new one
    // learns of the item.
    void register_with(const std::string& watcher) {
        // A new owner knows nothing of an earlier registration, so the watcher counts as not
        // registered until it has replied.
        m_registered.erase(watcher);
        // Carries its own copy of the watcher's name, since the reply arrives after the caller's
        // string may be gone.
        struct Pending {
            GtkTrayIcon* self;
            std::string watcher;
        };
        // The bus name doubles as the interface name, which holds for both entries of
        // kWatcherNames. NO_AUTO_START keeps the call from launching a watcher that has just left
        // the bus.
        g_dbus_connection_call(
            m_bus.get(), watcher.c_str(), kWatcherPath, watcher.c_str(), "RegisterStatusNotifierItem",
            g_variant_new("(s)", m_service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            kRegisterTimeoutMs, m_cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer p) {
                // Ownership is taken back first, so the request is freed on every path out, the
                // cancelled one included.
                std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
                g_autoptr(GError) error = nullptr;
                g_autoptr(GVariant) reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                // When cancelled, pending->self may already be destroyed, so nothing past this
                // point may run.
                if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    return;
                if (!reply)
                    std::fprintf(stderr, "tray: %s refused the item: %s\n", pending->watcher.c_str(),
                                 error->message);
                // A refusal or timeout adds nothing but still updates the form: if no other
                // watcher has the item, the XEmbed icon appears.
                guarded("tray: registration", [&] {
                    if (reply)
                        pending->self->m_registered.insert(pending->watcher);
                    pending->self->update_backend();
                });
            },
            new Pending{this, watcher});
    }

    // The StatusNotifierItem when a watcher has taken it, the XEmbed icon otherwise.
    void update_backend() {
        // One registered watcher is enough. With both names registered, losing one changes
        // nothing; losing the second empties the set and brings the XEmbed icon up.
        const bool as_item = !m_registered.empty();
        if (as_item) {
            // The status icon is hidden, not destroyed, so its handlers and settings are still in
            // place when the watcher leaves again.
            if (m_status_icon) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gtk_status_icon_set_visible(m_status_icon.get(), FALSE);
                G_GNUC_END_IGNORE_DEPRECATIONS
            }
            return;
        }
        show_status_icon();
    }

    // Needs a non-null m_bus. The null destination broadcasts to whoever listens, null parameters
    // stand for a signal without arguments, and a failed emission is ignored.
    void emit_item_signal(const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(m_bus.get(), nullptr, kItemPath, "org.kde.StatusNotifierItem", signal,
                                      parameters, nullptr);
    }

    // --- StatusNotifierItem --------------------------------------------------------------------------

    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // The reply goes out before the method is looked at, since the methods of this interface
        // return nothing. The handlers queued below then cannot keep the host waiting.
        auto* self = static_cast<GtkTrayIcon*>(data);
        gint32 x = 0, y = 0;
        // Scroll takes an integer and a string, so its arguments do not match (ii); x and y then
        // stay 0 and are not used.
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)")))
            g_variant_get(parameters, "(ii)", &x, &y);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        using Event = TrayIconEvent;
        if (g_strcmp0(method, "Activate") == 0) {
            // The host's primary activation is the left click.
            self->icon_event({Event::Kind::Click, Event::Button::Left, Event::ButtonState::Up, x, y});
        } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
            self->icon_event({Event::Kind::Click, Event::Button::Middle, Event::ButtonState::Up, x, y});
        } else if (g_strcmp0(method, "ContextMenu") == 0) {
            // Unlike the clicks, this does not reach the application's icon handler: it opens the
            // GTK menu directly, after the same deferral.
            self->defer_self([self, x, y] { self->popup_menu_at(x, y); });
        }
        // Scroll: nothing to do.
    }

    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError** error, gpointer data) {
        // Answers property reads from the current members, so a host that reads again after
        // NewToolTip gets the new text. The returned variants are floating and GDBus takes them
        // over.
        auto* self = static_cast<GtkTrayIcon*>(data);
        const std::string_view name = property;
        // These values are the same for every icon, so the loop below settles them before the
        // properties that depend on the icon.
        static constexpr std::pair<std::string_view, const char*> kFixed[] = {
            {"Category", "ApplicationStatus"},
            {"Id", QUORVANE_APP_ID_TEXT},
            {"Title", "Quorvane"},
            {"Status", "Active"},
            {"IconName", ""},
            {"IconThemePath", ""},
            {"OverlayIconName", ""},
            {"AttentionIconName", ""},
            {"AttentionMovieName", ""},
        };
        for (const auto& [fixed, value] : kFixed)
            if (name == fixed)
                return g_variant_new_string(value);
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconPixmap")
            return pixmaps_variant(self->m_pixmaps);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return pixmaps_variant({});
        // The four fields are icon name, icon images, title and text. The shell's tooltip goes
        // into the title field.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), self->m_tooltip.c_str(), "");
        // False tells hosts that the primary click is to be sent as Activate and not spent on
        // opening the menu.
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (name == "Menu")
            return g_variant_new_object_path(kMenuPath);
        // GDBus expects an error to be set whenever a property getter returns null.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // --- com.canonical.dbusmenu ----------------------------------------------------------------------
    // Id 0 is the root; the items are 1 to N in menu order.

    bool is_item(gint32 id) const { return id >= 1 && id <= static_cast<gint32>(m_options.menu.size()); }
    // The root counts as a node because hosts ask for its layout and properties too, but it has no
    // entry in m_options.menu.
    bool is_node(gint32 id) const { return id == 0 || is_item(id); }

    // An empty list of names means that the host wants all properties, so it matches anything.
    static bool wanted(GVariant* names, const char* name) {
        if (!names || g_variant_n_children(names) == 0)
            return true;
        for (gsize i = 0; i < g_variant_n_children(names); ++i) {
            const gchar* n = nullptr;
            g_variant_get_child(names, i, "&s", &n);
            if (g_strcmp0(n, name) == 0)
                return true;
        }
        return false;
    }

    // The id must have passed is_node. The root just declares that it has children; any other id
    // is one above its index, so id 2 reads menu[1].
    GVariant* node_properties(gint32 id, GVariant* names) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        // The value is made only when the host asked for the property.
        auto add = [&](const char* property, auto make_value) {
            if (wanted(names, property))
                g_variant_builder_add(&props, "{sv}", property, make_value());
        };
        if (id == 0) {
            add("children-display", [] { return g_variant_new_string("submenu"); });
        } else {
            const TrayMenuItem& item = m_options.menu[static_cast<size_t>(id - 1)];
            add("type", [] { return g_variant_new_string("standard"); });
            add("label", [&] { return g_variant_new_string(item.label.c_str()); });
            add("enabled", [] { return g_variant_new_boolean(TRUE); });
            add("visible", [] { return g_variant_new_boolean(TRUE); });
        }
        return g_variant_builder_end(&props);
    }

    // Builds a node as id, properties and children. Depth counts the levels still to include: 0
    // gives the node alone, 1 adds the items. A host's -1, for no limit, becomes -2 for the items,
    // which does no harm because only the root descends. The id must have passed is_node.
    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (gint32 child = 1; is_item(child); ++child)
                g_variant_builder_add(&children, "v", layout(child, depth - 1, names));
        }
        // Passing the builder's address for "av" makes g_variant_new finish and clear it, so it
        // needs no separate end call.
        return g_variant_new("(i@a{sv}av)", id, node_properties(id, names), &children);
    }

    // A host's "clicked" runs the menu handler with the item's id; other events (hovered, opened,
    // closed) change nothing.
    void menu_event(gint32 id, const char* event) {
        // The id must be an item: for the root, id - 1 would index before the first entry. Both
        // callers check is_item first.
        if (g_strcmp0(event, "clicked") == 0)
            menu_item_chosen(m_options.menu[static_cast<size_t>(id - 1)].id);
    }

    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // Each branch must answer the invocation exactly once, with a value or an error, since
        // answering uses it up. Where an event has an effect, the answer is sent first.
        auto* self = static_cast<GtkTrayIcon*>(data);
        const std::string_view name = method;
        auto unknown = [&](gint32 id) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu item with id %d", id);
        };
        if (name == "GetLayout") {
            gint32 parent = 0, depth = 0;
            g_autoptr(GVariant) names = nullptr;
            // "@as" hands out a new reference to the name list, which the autoptr releases at the
            // end of the branch.
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            if (self->is_node(parent))
                g_dbus_method_invocation_return_value(
                    invocation,
                    g_variant_new("(u@(ia{sv}av))", kMenuRevision, self->layout(parent, depth, names)));
            else
                unknown(parent);
        } else if (name == "GetGroupProperties") {
            g_autoptr(GVariant) ids = nullptr;
            g_autoptr(GVariant) names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            // Unknown ids are left out of the result without an error, so asking for 1 and 9 in a
            // menu of three returns item 1 alone.
            for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
                gint32 id = 0;
                g_variant_get_child(ids, i, "i", &id);
                if (self->is_node(id))
                    g_variant_builder_add(&out, "(i@a{sv})", id, self->node_properties(id, names));
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            if (!self->is_node(id))
                return unknown(id);
            // Wrapping the one name in a list lets node_properties do the work, and it then builds
            // no other value.
            const gchar* only[] = {property, nullptr};
            // New variants are floating; sinking them turns that into a reference which the
            // autoptr can release.
            g_autoptr(GVariant) names = g_variant_ref_sink(g_variant_new_strv(only, 1));
            g_autoptr(GVariant) props = g_variant_ref_sink(self->node_properties(id, names));
            g_autoptr(GVariant) value = g_variant_lookup_value(props, property, nullptr);
            // The id was valid, but the property is not one that this node has, such as a label
            // asked of the root.
            if (!value) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "menu item %d has no property %s", id, property);
                return;
            }
            // The value is no longer floating, so the reply takes a reference of its own and the
            // autoptr can still drop this one.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        } else if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            if (!self->is_node(id))
                return unknown(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // An event on the root is valid and has been answered, but there is no entry to run
            // for it.
            if (self->is_item(id))
                self->menu_event(id, event);
        } else if (name == "EventGroup") {
            g_autoptr(GVariant) events = g_variant_get_child_value(parameters, 0);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            // Valid events are collected first and acted on after the reply, because the reply
            // must list the bad ids and those are known only after the whole loop.
            std::vector<std::pair<gint32, std::string>> accepted;
            for (gsize i = 0; i < g_variant_n_children(events); ++i) {
                gint32 id = 0;
                const gchar* event = nullptr;
                g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
                if (self->is_node(id))
                    accepted.emplace_back(id, event);
                else
                    g_variant_builder_add(&errors, "i", id);
            }
            // The call fails only if events were sent and none had a known id. In a menu of three,
            // events for 1 and 9 run item 1 and report 9 in idErrors; an event for 9 alone is an
            // error; an empty list gets an empty reply.
            if (accepted.empty() && g_variant_n_children(events) > 0) {
                // The builder is not ended on this path, so it has to be cleared or its memory
                // would leak.
                g_variant_builder_clear(&errors);
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no menu item with any of the ids");
                return;
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            // Events run in the order the host sent them, since each one is queued on the main
            // loop in turn.
            for (const auto& [id, event] : accepted)
                if (self->is_item(id))
                    self->menu_event(id, event.c_str());
        } else if (name == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(parameters, "(i)", &id);
            if (!self->is_node(id))
                return unknown(id);
            // The menu never changes, so the host's copy is always up to date.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_autoptr(GVariant) ids = g_variant_get_child_value(parameters, 0);
            // The list of updates stays empty for the same reason that AboutToShow answers false;
            // only unknown ids are collected.
            GVariantBuilder updates, errors;
            g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
                gint32 id = 0;
                g_variant_get_child(ids, i, "i", &id);
                if (!self->is_node(id))
                    g_variant_builder_add(&errors, "i", id);
            }
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no method %s", method);
        }
    }

    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError** error, gpointer) {
        // Nothing here depends on the icon, so the user data is ignored.
        const std::string_view name = property;
        if (name == "Version")
            return g_variant_new_uint32(3);
        if (name == "TextDirection")
            return g_variant_new_string("ltr");
        if (name == "Status")
            return g_variant_new_string("normal");
        if (name == "IconThemePath")
            return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // --- Handlers ------------------------------------------------------------------------------------

    void defer_self(std::function<void()> fn) { defer(m_alive, std::move(fn)); }

    // Handlers run from the main loop after the D-Bus reply has been sent, so a host never waits on
    // a window being shown or on the application ending.
    void menu_item_chosen(std::string item_id) {
        // The id is moved into the closure because the action runs after the caller has returned.
        // Capturing the bare `this` relies on the check of m_alive in defer.
        defer_self([this, item_id = std::move(item_id)] {
            if (m_options.on_menu_event)
                m_options.on_menu_event(m_app, item_id);
        });
    }

    void icon_event(const TrayIconEvent& event) {
        // Clicks from D-Bus and from the status icon both pass here. The event is captured by
        // copy, since the callers pass temporaries.
        defer_self([this, event] {
            if (m_options.on_icon_event)
                m_options.on_icon_event(m_app, event);
        });
    }

    // Links each GTK entry to its place in m_options.menu. This holds because create_tray appends
    // one entry per item, in order, so children and items line up.
    void connect_menu_items() {
        g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(m_menu.get()));
        size_t index = 0;
        for (GList* child = children; child; child = child->next, ++index) {
            // Indexes start at 0 here, while dbusmenu ids start at 1. For the first entry the
            // stored pointer is null, the same as no data at all, and it reads back as 0, so that
            // entry still works.
            g_object_set_data(G_OBJECT(child->data), "quorvane-tray-index", GSIZE_TO_POINTER(index));
            g_signal_connect(
                child->data, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                    auto* self = static_cast<GtkTrayIcon*>(data);
                    const size_t i =
                        GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "quorvane-tray-index"));
                    // Takes the same path as a dbusmenu "clicked", so a choice has the same effect
                    // whichever menu was used.
                    if (i < self->m_options.menu.size())
                        guarded("tray: menu", [&] { self->menu_item_chosen(self->m_options.menu[i].id); });
                }),
                this);
        }
    }

    // A host that draws no menu of its own asks for ours at the pointer (root coordinates).
    void popup_menu_at(int x, int y) {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return; // Wayland places no menu at given coordinates; such hosts show the dbusmenu.
        GdkWindow* root = gdk_get_default_root_window();
        // A one-pixel rectangle stands for the point; matching the north-west corners puts the
        // menu's top left corner there, and GTK may move it to keep it on the screen.
        const GdkRectangle at{x, y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(m_menu.get()), root, &at, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    }

    // --- XEmbed system tray --------------------------------------------------------------------------

    void show_status_icon() {
        // The XEmbed system tray is an X11 protocol; elsewhere only a watcher can show the icon.
        GdkDisplay* display = gdk_display_get_default();
        // Returning here leaves no icon visible. A watcher that appears later can still take the
        // item, as the watches stay in place.
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!m_status_icon) {
            // Created on the first show and then kept, so the handlers below are connected once,
            // however often the icon is hidden and shown again.
            m_status_icon = GObjectPtr<GtkStatusIcon>(gtk_status_icon_new_from_pixbuf(m_image.get()));
            GtkStatusIcon* icon = m_status_icon.get();
            // A title of its own, for screen readers; without one GDK names the icon's X window after
            // the application, and it would pass for a second main window.
            gtk_status_icon_set_name(icon, QUORVANE_APP_ID_TEXT);
            gtk_status_icon_set_title(icon, "Quorvane tray icon");
            gtk_status_icon_set_tooltip_text(icon, m_tooltip.c_str());
            g_signal_connect(icon, "button-press-event", G_CALLBACK((guard<on_status_press, TRUE>)), this);
            g_signal_connect(icon, "button-release-event", G_CALLBACK((guard<on_status_release, TRUE>)),
                             this);
            // The keyboard's menu key and activation on the focused icon.
            g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                                 auto* self = static_cast<GtkTrayIcon*>(data);
                                 // There is no button event to place the menu by, so null leaves
                                 // GTK to use the event it is currently handling.
                                 gtk_menu_popup_at_pointer(GTK_MENU(self->m_menu.get()), nullptr);
                             }),
                             this);
        }
        // Runs on each call, since a status icon made earlier may have been hidden while a watcher
        // had the item.
        gtk_status_icon_set_visible(m_status_icon.get(), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // Buttons beyond the first three, such as 8 or 9 for back and forward on many mice, are still
    // reported, as NoButton.
    static TrayIconEvent::Button button_of(guint button) {
        switch (button) {
        case 1:
            return TrayIconEvent::Button::Left;
        case 2:
            return TrayIconEvent::Button::Middle;
        case 3:
            return TrayIconEvent::Button::Right;
        default:
            return TrayIconEvent::Button::NoButton;
        }
    }

    // Presses are taken here so that GTK's own handling (activation and the menu on press) does not
    // run: the window comes back on the left button's release and the menu opens on the right's.
    static gboolean on_status_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkTrayIcon*>(data);
        // GDK sends a double click as press, release, press, double press, release. The
        // application thus sees Click Down, Click Up, Click Down, DoubleClick Down, Click Up, and
        // must expect the plain clicks around the double one.
        const auto kind = event->type == GDK_DOUBLE_BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick
                                                                 : TrayIconEvent::Kind::Click;
        self->icon_event({kind, button_of(event->button), TrayIconEvent::ButtonState::Down,
                          static_cast<int>(event->x_root), static_cast<int>(event->y_root)});
        return TRUE;
    }

    static gboolean on_status_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkTrayIcon*>(data);
        // The menu is opened right here and not deferred, because GTK needs the live event to
        // place it. The release is then reported like that of any other button.
        if (event->button == 3)
            gtk_menu_popup_at_pointer(GTK_MENU(self->m_menu.get()), reinterpret_cast<GdkEvent*>(event));
        self->icon_event({TrayIconEvent::Kind::Click, button_of(event->button),
                          TrayIconEvent::ButtonState::Up, static_cast<int>(event->x_root),
                          static_cast<int>(event->y_root)});
        return TRUE;
    }

    // Held by reference, so the application object must outlive the icon.
    App& m_app;
    // The menu list must keep its size and order: dbusmenu ids and the indexes stored on the GTK
    // entries both point into it.
    TrayOptions m_options;
    // The current text, which may differ from m_options.tooltip, the one the icon was created
    // with.
    std::string m_tooltip;
    std::vector<Pixmap> m_pixmaps;
    GObjectPtr<GdkPixbuf> m_image;
    // The GTK menu, used by the status icon and for a host's ContextMenu. Hosts that draw the menu
    // themselves get it from m_options.menu instead.
    GObjectPtr<GtkWidget> m_menu;
    GObjectPtr<GCancellable> m_cancellable;
    GObjectPtr<GDBusConnection> m_bus;
    // Null until the XEmbed icon is first needed, and it stays null where the display is not X11.
    GObjectPtr<GtkStatusIcon> m_status_icon;
    std::vector<guint> m_registrations;
    std::vector<guint> m_watches;
    // Zero means that no name has been requested, so the destructor has nothing to give up.
    guint m_owner_id = 0;
    // Empty until the name request has been decided; watch_watchers does nothing before that.
    std::string m_service;
    // The watchers that have accepted the item. Whoever changes this set has to see that
    // update_backend runs afterwards, or the wrong form stays on screen.
    std::set<std::string> m_registered;
    // The number is never read; what counts is ownership. Deferred actions hold weak pointers to
    // it, which expire together with the icon.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Owns the icons and creates them. An icon, once created, stays until the facility itself is
// destroyed.
class GtkTrayFacility final : public TrayFacility {
public:
    std::string_view name() const override { return "tray"; }

    // Everything that can fail is checked before the icon is stored, so an error leaves m_icons
    // unchanged. The returned pointer belongs to the facility and must not be deleted.
    [[nodiscard]] Result<TrayIcon*> create_tray(App& app, TrayOptions options) override {
        if (options.id.empty())
            return make_error("a tray icon needs an id");
        if (tray_by_id(options.id))
            return make_error("a tray icon with id '" + options.id + "' already exists");
        if (!g_utf8_validate(options.tooltip.c_str(), -1, nullptr))
            return make_error("the tooltip is not valid UTF-8 text");

        // The icon is a copy of the default window icon; the pixmap sizes hosts expect are 16 to 64.
        g_autoptr(GList) icons = gtk_window_get_default_icon_list();
        std::vector<Pixmap> pixmaps;
        // Borrowed from the default icon list: the autoptr frees the list's links but holds no
        // references to the images.
        GdkPixbuf* largest = nullptr;
        for (GList* l = icons; l; l = l->next) {
            auto* pixbuf = GDK_PIXBUF(l->data);
            const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
            // Images outside the range are not offered to hosts but can still become `largest`.
            // With 32x32 and 128x128, the pixmap is the 32x32 one and the status icon uses
            // 128x128.
            if (w >= kPixmapMin && w <= kPixmapMax && h >= kPixmapMin && h <= kPixmapMax)
                pixmaps.push_back(to_pixmap(pixbuf));
            // Only widths are compared, and the first of two equally wide images is kept.
            if (!largest || w > gdk_pixbuf_get_width(largest))
                largest = pixbuf;
        }
        if (!largest)
            return make_error("the tray icon cannot be created: the application has no window icon");
        // With nothing but a 128x128 icon, hosts get one 64x64 copy; an 8x8 icon is enlarged to
        // the same size. The result is always square, whatever the shape of the source.
        if (pixmaps.empty()) {
            g_autoptr(GdkPixbuf) scaled =
                gdk_pixbuf_scale_simple(largest, kPixmapMax, kPixmapMax, GDK_INTERP_BILINEAR);
            if (!scaled)
                return make_error("the tray icon cannot be created: out of memory");
            pixmaps.push_back(to_pixmap(scaled));
        }
        // The extra reference is needed because `largest` is borrowed and the icon may outlive the
        // current default list.
        GObjectPtr<GdkPixbuf> image(GDK_PIXBUF(g_object_ref(largest)));

        GtkWidget* created = gtk_menu_new();
        if (!created)
            return make_error("the tray menu cannot be created");
        // A new widget has a floating reference; sinking it gives this function an owned one,
        // which later passes to the icon.
        GObjectPtr<GtkWidget> menu(GTK_WIDGET(g_object_ref_sink(created)));
        for (const TrayMenuItem& item : options.menu) {
            // A single bad item fails the whole call. The half-built menu is destroyed explicitly,
            // together with the entries already appended.
            if (item.id.empty() || !g_utf8_validate(item.label.c_str(), -1, nullptr)) {
                gtk_widget_destroy(menu.get());
                return make_error("the tray menu item '" + item.id + "' cannot be created");
            }
            // The label as given: no mnemonic, no accelerator.
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
            // The order of appending must follow options.menu, because connect_menu_items matches
            // entries to items by position.
            gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), entry);
            gtk_widget_show(entry);
        }

        // The options are moved away here, so the checks and the menu loop that read them have to
        // come first.
        auto icon = std::make_unique<GtkTrayIcon>(app, std::move(options), std::move(pixmaps),
                                                  std::move(image), std::move(menu));
        // Stays valid when m_icons grows, since the vector moves the owning pointers and not the
        // icons themselves.
        GtkTrayIcon* raw = icon.get();
        m_icons.push_back(std::move(icon));
        raw->start();
        return raw;
    }

    TrayIcon* tray_by_id(std::string_view id) override {
        // A linear search by exact id, returning null when there is no match. It finds at most one
        // icon, because create_tray uses this same lookup to refuse duplicates.
        for (const auto& icon : m_icons)
            if (icon->id() == id)
                return icon.get();
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<GtkTrayIcon>> m_icons;
};

} // namespace
} // namespace gtk

// The concrete class sits in an unnamed namespace, so other source files can obtain it only
// through this function. No icon, bus connection or GTK object is made until create_tray is
// called.
std::unique_ptr<TrayFacility> make_tray_facility() {
    return std::make_unique<gtk::GtkTrayFacility>();
}

} // namespace quorvane::shell
