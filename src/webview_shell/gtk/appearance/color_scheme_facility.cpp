#include "webview_shell/color_scheme_facility.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <optional>
#include <utility>

#include "base/guarded.h"
#include "base/lifetime.h"
#include "base/log.h"
#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"
#include "webview_shell/gtk/appearance/appearance.h"
#include "webview_shell/page_events.h"
#include "webview_shell/shell_app.h"

namespace quorvane::shell {
namespace gtk {
namespace {

// The settings portal: the desktop's own answer, also for a shell outside any sandbox, on GNOME, KDE
// and the others that ship xdg-desktop-portal.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr int kPortalTimeoutMs = 5000;

enum class Scheme { NoPreference, Dark, Light };

// The portal's value: 0 no preference, 1 prefer dark, 2 prefer light; older portals wrap it in one more
// variant. Anything else is no answer.
std::optional<Scheme> scheme_from(GVariant* value) {
    g_autoptr(GVariant) inner = value ? g_variant_ref(value) : nullptr;
    while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    if (!inner || !g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    switch (g_variant_get_uint32(inner)) {
    case 0:
        return Scheme::NoPreference;
    case 1:
        return Scheme::Dark;
    case 2:
        return Scheme::Light;
    default:
        return std::nullopt;
    }
}

// WebKitGTK gives pages `prefers-color-scheme: dark` while GTK's settings prefer a dark theme, and
// follows that setting as it changes; GTK's own widgets follow it too. Without a portal the setting is
// left as GTK found it (the user's settings.ini or the desktop's XSettings), which is the fallback.
class ColorSchemeFacility final : public Facility {
public:
    std::string_view name() const override { return "color scheme"; }

    ~ColorSchemeFacility() override {
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
    }

    [[nodiscard]] Result<> attach(App& app) override {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings)
            return {}; // no display: nothing is drawn, nothing to follow
        m_app = &app;
        m_settings = glib::RefPtr<GtkSettings>::ref(settings);
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        m_gtk_prefers_dark = dark;
        // Dark as the window's queries and the boot frame see it: the setting, or a dark theme.
        m_shown_dark = prefers_dark(nullptr);
        // Whatever changes it (the portal, the desktop's XSettings), pages hear the theme they are shown.
        auto on_change = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
            guarded("theme changed", [&] { static_cast<ColorSchemeFacility*>(data)->theme_changed(); });
        });
        m_theme_changed =
            glib::SignalConnection(settings, "notify::gtk-application-prefer-dark-theme", on_change, this);
        m_theme_name_changed = glib::SignalConnection(settings, "notify::gtk-theme-name", on_change, this);
        m_bus = glib::RefPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!m_bus)
            return {};
        // Subscribed before the first read, so that a change between the two is not missed.
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus.get(), kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
            G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
        read_preference();
        return {};
    }

private:
    void read_preference() {
        struct Pending {
            base::LifetimeToken alive;
            ColorSchemeFacility* self;
        };
        g_dbus_connection_call(
            m_bus.get(), kPortal, kPortalPath, kSettings, "Read",
            g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            kPortalTimeoutMs, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                g_autoptr(GError) error = nullptr;
                g_autoptr(GVariant) reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!pending->alive.alive())
                    return;
                if (!reply) {
                    log::debug(log::kShell, std::string("no colour scheme from the settings portal (") +
                                                error->message + "); GTK's settings decide");
                    return;
                }
                g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
                guarded("colour scheme", [&] { pending->self->apply(scheme_from(value)); });
            },
            new Pending{m_lifetime.token(), this});
    }

    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        const gchar *name_space = nullptr, *key = nullptr;
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
        if (g_strcmp0(name_space, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0)
            return;
        guarded("colour scheme", [&] { static_cast<ColorSchemeFacility*>(data)->apply(scheme_from(value)); });
    }

    void apply(std::optional<Scheme> scheme) {
        if (!scheme)
            return; // a value this shell does not know: keep what is shown
        const bool dark = *scheme == Scheme::Dark || (*scheme == Scheme::NoPreference && m_gtk_prefers_dark);
        g_object_set(m_settings.get(), "gtk-application-prefer-dark-theme", dark, nullptr);
    }

    void theme_changed() {
        const bool dark = prefers_dark(nullptr);
        if (std::exchange(m_shown_dark, dark) == dark)
            return;
        page_events(*m_app).emit("app.theme-changed", nlohmann::json{{"theme", dark ? "dark" : "light"}});
    }

    App* m_app = nullptr;
    glib::RefPtr<GtkSettings> m_settings;
    // After the settings it is connected to, so that it is disconnected before they go.
    glib::SignalConnection m_theme_changed;
    glib::SignalConnection m_theme_name_changed;
    bool m_shown_dark = false;
    glib::RefPtr<GDBusConnection> m_bus;
    guint m_subscription = 0;
    // What GTK's settings said before the portal was heard: the answer to "no preference".
    bool m_gtk_prefers_dark = false;
    base::Lifetime m_lifetime; // last: ends first
};

} // namespace
} // namespace gtk

std::unique_ptr<Facility> make_color_scheme_facility() {
    return std::make_unique<gtk::ColorSchemeFacility>();
}

} // namespace quorvane::shell
