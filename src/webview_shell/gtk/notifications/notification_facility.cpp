#include "webview_shell/notification_facility.h"

#include <gio/gio.h>
#include <map>

#include "base/log.h"
#include "webview_shell/gtk/shell_internal.h"
#include "webview_shell/notification_click.h"
#include "webview_shell/permissions.h"

namespace quorvane::shell {
namespace gtk {
namespace {

constexpr int kDefaultTimeoutMs = -1; // the notification server decides
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
// The action a server invokes when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";
// Servers that never report a notification closed would have the shell remember every one it showed;
// beyond this many the oldest are forgotten (a click on one of them brings nothing back).
constexpr size_t kRememberedNotifications = 256;

class NotificationFacility final : public Facility, public WebViewAware {
public:
    std::string_view name() const override { return "notification"; }

    [[nodiscard]] Result<> attach(App& app) override {
        m_app = &app;
        m_app_name = app.context().product_name;
        m_app_id = app.context().identifier;
        // The server's answers to clicks, heard on the UI thread (the default context's, where this
        // runs). Without a session bus there are no notifications to click.
        g_autoptr(GError) error = nullptr;
        m_bus = glib::RefPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (m_bus)
            for (const char* member : {"ActionInvoked", "ActivationToken", "NotificationClosed"})
                m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
                    m_bus.get(), kNotificationsName, kNotificationsInterface, member, kNotificationsPath,
                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, this, nullptr));
        return {};
    }

    ~NotificationFacility() override {
        for (guint subscription : m_subscriptions)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), subscription);
    }

    std::optional<CommandResult> invoke(App&, Window& window, const Invocation& call) override {
        const std::string& op = call.command;
        if (op == "notification.is_permission_granted")
            return CommandResult(nlohmann::json(true));
        if (op == "notification.request_permission" || op == "notification.permission_state")
            return CommandResult(nlohmann::json("granted"));
        if (op == "notification.notify") {
            const std::string title = TRY(string_arg(call.args, "title"));
            std::string body;
            if (call.args.contains("body"))
                body = TRY(string_arg(call.args, "body"));
            std::string tag;
            if (call.args.contains("tag"))
                tag = TRY(string_arg(call.args, "tag"));
            TRY(notify(title, body, Shown{window.label(), window.url(), tag, {}}));
            return CommandResult(nlohmann::json(nullptr));
        }
        return std::nullopt;
    }

    void on_webview_created(GtkShellApp& app, Window& window, WebKitWebView* view) override {
        struct Binding {
            NotificationFacility* self;
            GtkShellApp* app;
            Window* window;
        };
        const Binding binding{this, &app, &window};
        // The page's own Notification interface: granted where the permission set grants notifications
        // to the page in the window, refused everywhere else.
        connect_with_data(
            view, "permission-request",
            G_CALLBACK((+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer p) -> gboolean {
                if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
                    return FALSE;
                auto* b = static_cast<Binding*>(p);
                // Unanswered, the request is denied when WebKit drops it.
                guarded("notifications: permission", [&] {
                    if (b->self->page_may_notify(*b->app, *b->window))
                        webkit_permission_request_allow(request);
                    else
                        webkit_permission_request_deny(request);
                });
                return TRUE;
            })),
            binding);
        connect_with_data(view, "show-notification",
                          G_CALLBACK((+[](WebKitWebView*, WebKitNotification* n, gpointer p) -> gboolean {
                              auto* b = static_cast<Binding*>(p);
                              guarded("notifications: show", [&] {
                                  if (b->self->page_may_notify(*b->app, *b->window)) {
                                      const char* title = webkit_notification_get_title(n);
                                      const char* body = webkit_notification_get_body(n);
                                      const char* tag = webkit_notification_get_tag(n);
                                      (void)b->self->notify(title ? title : "", body ? body : "",
                                                            Shown{b->window->label(), b->window->url(),
                                                                  tag ? tag : "",
                                                                  glib::RefPtr<WebKitNotification>::ref(n)});
                                  }
                              });
                              return TRUE;
                          })),
                          binding);
    }

private:
    // Decided for the document shown, as recorded when it committed: the view's live address already
    // names the next document while a load is under way, and the page asking may be the one leaving.
    bool page_may_notify(GtkShellApp& app, Window& window) const {
        const std::string shown = window.url();
        const std::string origin = app.https_origin();
        return app.context().permissions.allows(
            Caller{window.label(), shown, true, origin, app.local_listener_ours()}, "notification.notify");
    }

    // Which page showed a notification, so that a click on it can go back there.
    struct Shown {
        std::string window_label;
        std::string page_url;
        std::string tag;
        // The page's own notification (the standard interface), which hears the click as its own event.
        glib::RefPtr<WebKitNotification> page_notification;
    };

    // Sends the notification without waiting for the server's answer, so a slow or missing
    // notification daemon never holds up the window. Its id comes with the answer; a click that the
    // server reports before that cannot be told apart and is not heard.
    [[nodiscard]] Result<> notify(const std::string& title, const std::string& body, Shown shown) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus)
            return make_error(std::string("notifications are not available: ") +
                              (error ? error->message : "no session bus"));
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // Clicking the notification brings the window back (servers show no label for this one).
        g_variant_builder_add(&actions, "s", kDefaultAction);
        g_variant_builder_add(&actions, "s", "Show");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // The desktop entry (named like the identifier) gives the server the app's name and icon; the
        // icon's theme name is the identifier too, for servers that look only at the icon.
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_app_id.c_str()));
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify",
                               g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, m_app_id.c_str(),
                                             title.c_str(), body.c_str(), &actions, &hints,
                                             kDefaultTimeoutMs),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified,
                               new Sent{m_lifetime.token(), this, std::move(shown)});
        return {};
    }

    struct Sent {
        base::LifetimeToken alive;
        NotificationFacility* self;
        Shown shown;
    };

    static void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (!reply) {
            log::warning(log::kShell, std::string("notification not shown: ") + error->message);
            return;
        }
        if (!sent->alive.alive())
            return;
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        guarded("notifications: shown", [&] {
            auto& shown = sent->self->m_shown;
            shown.insert_or_assign(id, std::move(sent->shown));
            if (shown.size() > kRememberedNotifications)
                shown.erase(shown.begin());
        });
    }

    static void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* member, GVariant* parameters, gpointer data) {
        guarded("notifications: server",
                [&] { static_cast<NotificationFacility*>(data)->heard(member, parameters); });
    }

    void heard(std::string_view member, GVariant* parameters) {
        guint32 id = 0;
        if (member == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            // Comes just before the click itself: the token that lets the window take the focus.
            const gchar* token = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &token);
            if (m_shown.contains(id))
                m_activation = {id, token ? token : ""};
            return;
        }
        if (member == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &id, nullptr);
            m_shown.erase(id);
            return;
        }
        if (member != "ActionInvoked" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
            return;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto it = m_shown.find(id);
        if (it == m_shown.end() || g_strcmp0(action, kDefaultAction) != 0)
            return;
        Shown shown = std::move(it->second);
        m_shown.erase(it);
        std::string token = m_activation.first == id ? std::move(m_activation.second) : std::string();
        m_activation = {};
        clicked(shown, token);
    }

    void clicked(const Shown& shown, const std::string& activation_token) {
        Window* window = m_app->get_window(shown.window_label);
        if (!window)
            return;
        take_activation_token(activation_token);
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
        // Only a page of the origin that showed it hears of it (a reload of that page does): never a
        // document of another origin that has taken its place since.
        if (!same_origin(window->url(), shown.page_url))
            return;
        if (shown.page_notification)
            webkit_notification_clicked(shown.page_notification.get());
        (void)window->eval(notification_clicked_script(shown.tag));
    }

    App* m_app = nullptr;
    std::string m_app_name;
    std::string m_app_id;
    glib::RefPtr<GDBusConnection> m_bus;
    std::vector<guint> m_subscriptions;
    // The notifications shown and not yet clicked or closed, by the server's id.
    std::map<guint32, Shown> m_shown;
    // The token the server sent for the notification about to be clicked, by its id.
    std::pair<guint32, std::string> m_activation;
    // Last, so that it ends first: a server's answer that comes later is dropped.
    base::Lifetime m_lifetime;
};

} // namespace
} // namespace gtk

std::unique_ptr<Facility> make_notification_facility() {
    return std::make_unique<gtk::NotificationFacility>();
}

} // namespace quorvane::shell
