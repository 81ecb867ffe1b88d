#pragma once

// Desktop notifications for the window's downloads: a finished one offers "Open" (the desktop's handler
// for the file, through xdg-open) and "Show in folder" (the file manager's ShowItems, the folder through
// xdg-open where no file manager answers); a failed one says why. Nothing here waits: the notification
// server and the file manager answer later, and answers that come after the notifier went are dropped.

#include <cstdint>
#include <gio/gio.h>
#include <map>
#include <string>

#include "base/lifetime.h"
#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/gtk/notifications/notification_client.h"

namespace quorvane::shell::gtk {

inline constexpr const char* kDownloadOpenAction = "open";
inline constexpr const char* kDownloadShowAction = "show-in-folder";

class DownloadNotifier {
public:
    // `app_name` and `desktop_id` name the application to the notification server.
    DownloadNotifier(std::string app_name, std::string desktop_id);
    ~DownloadNotifier();
    DownloadNotifier(const DownloadNotifier&) = delete;
    DownloadNotifier& operator=(const DownloadNotifier&) = delete;

    // The download that landed at `path`.
    void finished(const std::string& path);
    // The download of `what` (its file name, or its address when it had none yet) failed for `reason`.
    void failed(const std::string& what, const std::string& reason);

private:
    void notify(const std::string& summary, const std::string& body, const std::string& path);
    void on_action(uint32_t id, const std::string& action);

    std::string m_app_name;
    std::string m_desktop_id;
    NotificationClient m_client;
    // The files of the finished downloads' notifications still on screen, by notification id.
    std::map<uint32_t, std::string> m_files;
    base::Lifetime m_lifetime; // last: ends first
};

// Hands `path` to the desktop's handler for its type (xdg-open); reaped without waiting.
void open_with_default_handler(const std::string& path);
// Shows `path` selected in the file manager (org.freedesktop.FileManager1 ShowItems); where no file
// manager answers, its folder is opened instead.
void show_in_folder(GDBusConnection* bus, const std::string& path);

} // namespace quorvane::shell::gtk
