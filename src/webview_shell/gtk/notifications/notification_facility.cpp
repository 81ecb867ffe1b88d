#include "webview_shell/notification_facility.h"

#include <gio/gio.h>

#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell {
namespace gtk {
namespace {

constexpr int kDefaultTimeoutMs = -1; // the notification server decides

class NotificationFacility final : public Facility, public WebViewAware {
public:
    std::string_view name() const override { return "notification"; }

    [[nodiscard]] Result<> attach(App& app) override {
        m_app_name = app.context().product_name;
        m_app_id = app.context().identifier;
        return {};
    }

    std::optional<CommandResult> invoke(App&, Window&, const Invocation& call) override {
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
            TRY(notify(title, body));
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
                                      (void)b->self->notify(title ? title : "", body ? body : "");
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

    // Sends the notification without waiting for the server's answer, so a slow or missing
    // notification daemon never holds up the window.
    [[nodiscard]] Result<> notify(const std::string& title, const std::string& body) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus)
            return make_error(std::string("notifications are not available: ") +
                              (error ? error->message : "no session bus"));
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // The desktop entry (named like the identifier) gives the server the app's name and icon; the
        // icon's theme name is the identifier too, for servers that look only at the icon.
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_app_id.c_str()));
        g_dbus_connection_call(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, m_app_id.c_str(), title.c_str(),
                          body.c_str(), &actions, &hints, kDefaultTimeoutMs),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
        return {};
    }

    std::string m_app_name;
    std::string m_app_id;
};

} // namespace
} // namespace gtk

std::unique_ptr<Facility> make_notification_facility() {
    return std::make_unique<gtk::NotificationFacility>();
}

} // namespace quorvane::shell
