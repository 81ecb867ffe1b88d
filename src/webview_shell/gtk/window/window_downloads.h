#pragma once

#include <vector>
#include <webkit2/webkit2.h>

#include "glib_toolkit/signal_connection.h"
#include "webview_shell/gtk/window/download_notifications.h"

namespace quorvane::shell::gtk {

class GtkShellApp;
class WebWindow;

// The downloads a window's web view starts: where each lands, what a failed one leaves behind, and the
// window's download events. What a download does to its file goes on without the window; the window's
// events end with it.
class WindowDownloads {
public:
    WindowDownloads(GtkShellApp& app, WebWindow& window);
    ~WindowDownloads();
    WindowDownloads(const WindowDownloads&) = delete;
    WindowDownloads& operator=(const WindowDownloads&) = delete;

    // Takes over a download that the window's web view started.
    void attach(WebKitDownload* download);

private:
    static void on_finished(WebKitDownload* download, gpointer self);
    // A download went before it finished (GLib's weak reference).
    static void on_download_gone(gpointer self, GObject* download);
    void forget(WebKitDownload* download);

    GtkShellApp& m_app;
    WebWindow& m_window;
    // The downloads whose "finished" handler points at this object, until they finish or go.
    struct Attached {
        WebKitDownload* download;
        glib::SignalConnection finished;
    };
    std::vector<Attached> m_downloads;
    DownloadNotifier m_notifier;
};

} // namespace quorvane::shell::gtk
