#include "webview_shell/gtk/window/download_notifications.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"

namespace quorvane::shell::gtk {
namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr int kServerDecidesTimeout = -1;
constexpr int kCallTimeoutMs = 5000;

// Runs `argv` as a child of its own and reaps it when it ends, logging a failure to start or to succeed.
void spawn_detached(const char* what, const std::vector<std::string>& args) {
    std::vector<const gchar*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    GSubprocess* child = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (!child) {
        log::warning(log::kShell, std::string(what) + ": " + error->message);
        return;
    }
    g_subprocess_wait_check_async(
        child, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer what) {
            g_autoptr(GError) failure = nullptr;
            if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &failure))
                log::warning(log::kShell,
                             std::string(static_cast<const char*>(what)) + ": " + failure->message);
            g_object_unref(source);
        },
        const_cast<char*>(what));
}

} // namespace

void open_with_default_handler(const std::string& path) {
    // The paths given here are absolute, so none can pass for an option.
    spawn_detached("opening a download", {"xdg-open", path});
}

void show_in_folder(GDBusConnection* bus, const std::string& path) {
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    g_autofree gchar* folder = g_path_get_dirname(path.c_str());
    if (!bus || !uri) {
        open_with_default_handler(folder);
        return;
    }
    const gchar* uris[] = {uri, nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                log::debug(log::kShell, std::string("no file manager shows the download (") + error->message +
                                            "); opening its folder");
                open_with_default_handler(*folder);
            }
        },
        new std::string(folder));
}

DownloadNotifier::DownloadNotifier(std::string app_name, std::string desktop_id)
    : m_app_name(std::move(app_name)), m_desktop_id(std::move(desktop_id)) {
    m_bus = glib::RefPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (m_bus)
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus.get(), nullptr, kNotifications, nullptr, kNotificationsPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

DownloadNotifier::~DownloadNotifier() {
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void DownloadNotifier::finished(const std::string& path) {
    g_autofree gchar* name = g_path_get_basename(path.c_str());
    g_autofree gchar* folder = g_path_get_dirname(path.c_str());
    g_autofree gchar* folder_name = g_filename_display_basename(folder);
    g_autofree gchar* display_name = g_filename_display_name(name);
    notify("Download finished", std::string(display_name) + " was saved in " + folder_name, path);
}

void DownloadNotifier::failed(const std::string& what, const std::string& reason) {
    notify("Download failed", what + ": " + reason, {});
}

void DownloadNotifier::notify(const std::string& summary, const std::string& body, const std::string& path) {
    if (!m_bus) {
        log::warning(log::kShell, "no session bus for the download notification: " + summary + ", " + body);
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (!path.empty())
        for (const char* item : {kDownloadOpenAction, "Open", kDownloadShowAction, "Show in folder"})
            g_variant_builder_add(&actions, "s", item);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_desktop_id.c_str()));
    g_variant_builder_add(&hints, "{sv}", "category",
                          g_variant_new_string(path.empty() ? "transfer.error" : "transfer.complete"));
    struct Pending {
        base::LifetimeToken alive;
        DownloadNotifier* self;
        std::string path;
    };
    g_dbus_connection_call(
        m_bus.get(), kNotifications, kNotificationsPath, kNotifications, "Notify",
        g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, m_desktop_id.c_str(), summary.c_str(),
                      body.c_str(), &actions, &hints, kServerDecidesTimeout),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                log::warning(log::kShell,
                             std::string("the download notification was not shown: ") + error->message);
                return;
            }
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            if (pending->alive.alive() && !pending->path.empty())
                pending->self->m_files[id] = pending->path;
        },
        new Pending{m_lifetime.token(), this, path});
}

void DownloadNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<DownloadNotifier*>(data);
    guarded("download notification", [&] {
        if (g_strcmp0(member, "ActionInvoked") == 0 &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            self->on_action(id, action);
        } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            self->m_files.erase(id);
        }
    });
}

void DownloadNotifier::on_action(uint32_t id, const std::string& action) {
    // Ids are the server's: one that is not among ours belongs to another notification.
    const auto it = m_files.find(id);
    if (it == m_files.end())
        return;
    if (action == kDownloadOpenAction)
        open_with_default_handler(it->second);
    else if (action == kDownloadShowAction)
        show_in_folder(m_bus.get(), it->second);
}

} // namespace quorvane::shell::gtk
