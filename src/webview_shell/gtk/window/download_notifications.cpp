/*
 * Turns the end of a download into a desktop notification and carries out the button the user
 * presses on it. Both outcomes go through notify(), which sends the message and, once the server
 * has answered with an id, keeps the file's path under that id. A pressed button comes back with
 * the same id, which on_action() uses to find the path; the entry goes when the notification is
 * closed. The helpers that open a file or its folder start their work and return, and they touch
 * no notifier state, so their answers may come at any time.
 */
#include "webview_shell/gtk/window/download_notifications.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"

namespace quorvane::shell::gtk {
namespace {

// Five seconds for the file manager to answer ShowItems; after that the call fails and the folder
// is opened instead.
constexpr int kCallTimeoutMs = 5000;

// Runs `argv` as a child of its own and reaps it when it ends, logging a failure to start or to succeed.
void spawn_detached(const char* what, const std::vector<std::string>& args) {
    // Borrows the strings of `args`, which therefore must not change until the child has been
    // started.
    std::vector<const gchar*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    // GSubprocess finds the end of the arguments by this null entry.
    argv.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    GSubprocess* child = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (!child) {
        log::warning(log::kShell, std::string(what) + ": " + error->message);
        return;
    }
    // `what` travels as a bare pointer and is read again when the child ends, long after this
    // function returned, so callers must pass a string that lives that long, such as a literal.
    g_subprocess_wait_check_async(
        child, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer what) {
            g_autoptr(GError) failure = nullptr;
            // Also fails when the child ran but exited with a non-zero status or was killed by a
            // signal.
            if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &failure))
                log::warning(log::kShell,
                             std::string(static_cast<const char*>(what)) + ": " + failure->message);
            // Gives up the reference g_subprocess_newv returned, which was held until the child
            // ended.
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
    // Null when the path is not absolute; the folder is then opened without asking a file manager.
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    g_autofree gchar* folder = g_path_get_dirname(path.c_str());
    if (!bus || !uri) {
        open_with_default_handler(folder);
        return;
    }
    const gchar* uris[] = {uri, nullptr};
    // The callback gets its own copy of the folder, because the local one is freed when this
    // function returns, before the answer arrives.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the copy made for the call, so it is freed whether or not there was a
            // reply.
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
    : m_app_name(std::move(app_name)), m_desktop_id(std::move(desktop_id)),
      m_client({.action = [this](uint32_t id, const std::string& action) { on_action(id, action); },
                .activation_token = {},
                .closed = [this](uint32_t id, uint32_t) { m_files.erase(id); }}) {}

DownloadNotifier::~DownloadNotifier() = default;

// For "/data/Downloads/a.pdf" the body reads "a.pdf was saved in Downloads". File names may hold
// arbitrary bytes, so both names are converted to displayable UTF-8, while the untouched path is
// what gets opened later.
void DownloadNotifier::finished(const std::string& path) {
    g_autofree gchar* name = g_path_get_basename(path.c_str());
    g_autofree gchar* folder = g_path_get_dirname(path.c_str());
    g_autofree gchar* folder_name = g_filename_display_basename(folder);
    g_autofree gchar* display_name = g_filename_display_name(name);
    notify("Download finished", std::string(display_name) + " was saved in " + folder_name, path);
}

// The empty path marks a failure for notify(): no buttons, the error category and no entry in
// m_files.
void DownloadNotifier::failed(const std::string& what, const std::string& reason) {
    notify("Download failed", what + ": " + reason, {});
}

void DownloadNotifier::notify(const std::string& summary, const std::string& body, const std::string& path) {
    if (!m_client.connected()) {
        log::warning(log::kShell, "no session bus for the download notification: " + summary + ", " + body);
        return;
    }
    NotifyMessage message;
    message.app_name = m_app_name;
    message.app_icon = m_desktop_id;
    message.summary = summary;
    message.body = body;
    if (!path.empty())
        message.actions = {{kDownloadOpenAction, "Open"}, {kDownloadShowAction, "Show in folder"}};
    // g_variant_new_string returns a floating reference; sinking it makes the hint its owner.
    message.hints.emplace_back("desktop-entry",
                               glib::RefPtr<GVariant>::sink(g_variant_new_string(m_desktop_id.c_str())));
    message.hints.emplace_back("category", glib::RefPtr<GVariant>::sink(g_variant_new_string(
                                               path.empty() ? "transfer.error" : "transfer.complete")));
    // The answer may come after the notifier is gone, so the token is checked before `this` is
    // used; the error branch uses no member.
    m_client.send(std::move(message), [alive = m_lifetime.token(), this, path](Result<uint32_t> id) {
        if (!id) {
            log::warning(log::kShell, "download notification: " + id.error().message);
            return;
        }
        if (alive.alive() && !path.empty())
            m_files[*id] = path;
    });
}

void DownloadNotifier::on_action(uint32_t id, const std::string& action) {
    // Ids are the server's: one that is not among ours belongs to another notification.
    const auto it = m_files.find(id);
    if (it == m_files.end())
        return;
    // The entry stays after an action, so both buttons work until the notification is closed.
    // Other action names do nothing.
    if (action == kDownloadOpenAction)
        open_with_default_handler(it->second);
    else if (action == kDownloadShowAction)
        show_in_folder(m_client.bus(), it->second);
}

} // namespace quorvane::shell::gtk
