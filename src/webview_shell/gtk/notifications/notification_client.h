#pragma once

// The shell's one way to show a desktop notification over org.freedesktop.Notifications. It asks the
// server once what it can do (again after another server takes the name), so that a body goes out as
// the plain text it is even to a server that reads bodies as markup, and it sends one notification at a
// time, so that a notification that replaces another is sent with the id the earlier one got. Nothing
// here waits: answers arrive on the thread that made the client, and those that arrive after it went are
// dropped.

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/lifetime.h"
#include "base/result.h"
#include "glib_toolkit/ref_ptr.h"

namespace quorvane::shell::gtk {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

struct NotifyMessage {
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body; // plain text: escaped here for a server that reads markup
    std::vector<std::pair<std::string, std::string>> actions; // key, label
    // Hints by name; each value a floating or owned GVariant reference.
    std::vector<std::pair<std::string, glib::RefPtr<GVariant>>> hints;
    int timeout_ms = -1; // the server decides
    // Asked right before the call goes out: the id of the notification this one takes the place of, 0
    // for none.
    std::function<uint32_t()> replaces;
};

class NotificationClient {
public:
    using Sent = std::move_only_function<void(Result<uint32_t>)>;
    // Hears the server's ActionInvoked (id, key), ActivationToken (id, token) and NotificationClosed
    // (id, reason).
    struct Signals {
        std::function<void(uint32_t, const std::string&)> action;
        std::function<void(uint32_t, const std::string&)> activation_token;
        std::function<void(uint32_t, uint32_t)> closed;
    };

    // Without a session bus every send fails with a reason.
    explicit NotificationClient(Signals signals = {});
    ~NotificationClient();
    NotificationClient(const NotificationClient&) = delete;
    NotificationClient& operator=(const NotificationClient&) = delete;

    bool connected() const { return static_cast<bool>(m_bus); }
    GDBusConnection* bus() const { return m_bus.get(); }
    // Shows `message`; `sent` hears the server's id or why it was not shown.
    void send(NotifyMessage message, Sent sent);
    // Takes the notification `id` off the screen (the server answers with NotificationClosed).
    void close(uint32_t id);

private:
    struct Queued {
        NotifyMessage message;
        Sent sent;
    };
    void pump();
    void capabilities_known(std::vector<std::string> capabilities);
    void send_now(Queued queued);
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                          GVariant* parameters, gpointer self);

    Signals m_signals;
    glib::RefPtr<GDBusConnection> m_bus;
    std::vector<guint> m_subscriptions;
    enum class Capabilities { Unknown, Asking, Known } m_capabilities = Capabilities::Unknown;
    bool m_body_markup = false;
    bool m_in_flight = false;
    std::vector<Queued> m_queue;
    base::Lifetime m_lifetime; // last: ends first
};

} // namespace quorvane::shell::gtk
