/*
 * Messages wait in a queue that pump drains: it first has the server's capabilities fetched, then
 * hands the front message to send_now, whose reply calls pump again. m_capabilities and
 * m_in_flight are the gates that keep it to one step at a time. They have no lock, so the client
 * must be used on the thread whose main context delivers the replies. Signals from the server take
 * a separate path, through on_signal to the callbacks given at construction.
 */
#include "webview_shell/gtk/notifications/notification_client.h"

#include <algorithm>

#include "base/guarded.h"
#include "base/log.h"
#include "webview_shell/notification_model.h"

namespace quorvane::shell::gtk {
namespace {

// Also bounds how long a silent server holds up the queue: after five seconds the call ends with
// an error and the next message gets its turn.
constexpr int kCallTimeoutMs = 5000;

} // namespace

NotificationClient::NotificationClient(Signals signals) : m_signals(std::move(signals)) {
    g_autoptr(GError) error = nullptr;
    // The call returns a reference of its own, which adopt takes over. On failure m_bus stays null
    // and nothing is subscribed, which send, close and the destructor all allow for.
    m_bus = glib::RefPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!m_bus)
        return;
    // Only the server that owns the name is heard: nobody else on the bus can click for it.
    for (const char* member : {"ActionInvoked", "ActivationToken", "NotificationClosed"})
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
            m_bus.get(), kNotificationsName, kNotificationsInterface, member, kNotificationsPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
    // Another server taking the name may read bodies otherwise: ask it again.
    m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
        m_bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kNotificationsName, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
}

NotificationClient::~NotificationClient() {
    // The subscriptions hold a bare pointer to this object, so they must go before its members do.
    for (guint subscription : m_subscriptions)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), subscription);
    // Only messages still queued hear this error. For one already in flight, the reply finds the
    // lifetime ended and drops its callback without calling it.
    for (Queued& queued : m_queue)
        guarded("notifications: dropped",
                [&] { queued.sent(make_error("the notification was not sent: the shell is ending")); });
}

// Without a bus, sent runs before this returns; otherwise it runs later, with the reply or from
// the destructor.
void NotificationClient::send(NotifyMessage message, Sent sent) {
    if (!m_bus) {
        sent(make_error("notifications are not available: there is no session bus"));
        return;
    }
    m_queue.push_back({std::move(message), std::move(sent)});
    pump();
}

void NotificationClient::close(uint32_t id) {
    if (!m_bus)
        return;
    // Goes out at once, past the queue. The reply is only logged and doesn't touch the client, so
    // it needs no lifetime token.
    g_dbus_connection_call(
        m_bus.get(), kNotificationsName, kNotificationsPath, kNotificationsInterface, "CloseNotification",
        g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply)
                log::debug(log::kShell, std::string("closing a notification: ") + error->message);
        },
        nullptr);
}

// Called whenever a gate may have opened, and starts at most one call. With three sends in a row
// on a new client, the first asks for the capabilities and the other two return at Asking; the
// answer then sends the first message, and each reply sends the next.
void NotificationClient::pump() {
    if (m_in_flight || m_queue.empty())
        return;
    if (m_capabilities == Capabilities::Asking)
        return;
    if (m_capabilities == Capabilities::Unknown) {
        // Set before the call, so that a send during the wait doesn't ask a second time.
        m_capabilities = Capabilities::Asking;
        struct Asked {
            base::LifetimeToken alive;
            NotificationClient* self;
        };
        g_dbus_connection_call(
            m_bus.get(), kNotificationsName, kNotificationsPath, kNotificationsInterface, "GetCapabilities",
            nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes ownership first, so the data is freed even when the client has gone.
                std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
                g_autoptr(GError) error = nullptr;
                g_autoptr(GVariant) reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                // Stays empty when the call fails. The state still becomes Known, with no markup,
                // so the queue moves on and the question isn't repeated for every message.
                std::vector<std::string> capabilities;
                if (reply) {
                    g_autoptr(GVariantIter) iter = nullptr;
                    const gchar* capability = nullptr;
                    g_variant_get(reply, "(as)", &iter);
                    // The "&s" format borrows each string from the reply, so it is copied before
                    // the reply is released.
                    while (g_variant_iter_next(iter, "&s", &capability))
                        capabilities.emplace_back(capability);
                } else {
                    // The Notify that follows fails the same way and says why.
                    log::debug(log::kShell,
                               std::string("notification server capabilities: ") + error->message);
                }
                if (asked->alive.alive())
                    guarded("notifications: capabilities",
                            [&] { asked->self->capabilities_known(std::move(capabilities)); });
            },
            new Asked{m_lifetime.token(), this});
        return;
    }
    Queued next = std::move(m_queue.front());
    m_queue.erase(m_queue.begin());
    send_now(std::move(next));
}

void NotificationClient::capabilities_known(std::vector<std::string> capabilities) {
    m_body_markup = std::ranges::find(capabilities, "body-markup") != capabilities.end();
    m_capabilities = Capabilities::Known;
    pump();
}

// Expects known capabilities and no call in flight; pump checks both.
void NotificationClient::send_now(Queued queued) {
    NotifyMessage& message = queued.message;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The protocol wants one flat list of key, label, key, label: two actions become four strings.
    for (const auto& [key, label] : message.actions) {
        g_variant_builder_add(&actions, "s", key.c_str());
        g_variant_builder_add(&actions, "s", label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // A null value is left out, since a variant can't hold one.
    for (auto& [name, value] : message.hints)
        if (value)
            g_variant_builder_add(&hints, "{sv}", name.c_str(), value.get());
    // Escaped only for a server that announced markup; another would show the escapes as text.
    const std::string body = m_body_markup ? escape_markup(message.body) : message.body;
    // Asked here and not in send, because the earlier notification may have had no id then. If A
    // and B share a tag and A is answered with 7, A's sent can store 7 before pump sends B, and B
    // then replaces 7.
    const uint32_t replaces = message.replaces ? message.replaces() : 0;
    struct Pending {
        base::LifetimeToken alive;
        NotificationClient* self;
        Sent sent;
    };
    m_in_flight = true;
    // Building the arguments copies the strings and uses up both builders, so neither needs
    // clearing and the message may go when this returns.
    g_dbus_connection_call(
        m_bus.get(), kNotificationsName, kNotificationsPath, kNotificationsInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", message.app_name.c_str(), replaces, message.app_icon.c_str(),
                      message.summary.c_str(), body.c_str(), &actions, &hints, message.timeout_ms),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            Result<uint32_t> outcome = make_error(std::string("the notification was not shown: ") +
                                                  (error ? error->message : "no answer"));
            if (reply) {
                guint32 id = 0;
                g_variant_get(reply, "(u)", &id);
                outcome = id;
            }
            if (!pending->alive.alive())
                return;
            NotificationClient* self = pending->self;
            // The flag is cleared first, or pump would return at once. Then sent runs before pump,
            // as the next message's replaces may need the id it stores.
            self->m_in_flight = false;
            guarded("notifications: sent", [&] { pending->sent(std::move(outcome)); });
            self->pump();
        },
        new Pending{m_lifetime.token(), this, std::move(queued.sent)});
}

void NotificationClient::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<NotificationClient*>(data);
    guarded("notifications: server", [&] {
        if (g_strcmp0(member, "NameOwnerChanged") == 0) {
            // Nothing is asked here: the next pump with a message to send does that.
            if (self->m_capabilities == Capabilities::Known)
                self->m_capabilities = Capabilities::Unknown;
            return;
        }
        guint32 id = 0;
        // The type is checked before unpacking, because g_variant_get needs a format that matches
        // the value.
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* text = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &text);
            const auto& hear = g_strcmp0(member, "ActionInvoked") == 0     ? self->m_signals.action
                               : g_strcmp0(member, "ActivationToken") == 0 ? self->m_signals.activation_token
                                                                           : nullptr;
            // Ids are passed on unchecked, so the listener must tell its own notifications from
            // those of other programs.
            if (hear)
                hear(id, text ? text : "");
        } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            if (self->m_signals.closed)
                self->m_signals.closed(id, reason);
        }
    });
}

} // namespace quorvane::shell::gtk
