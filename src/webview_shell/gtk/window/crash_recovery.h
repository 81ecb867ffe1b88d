#pragma once

#include <string>
#include <webkit2/webkit2.h>

#include "glib_toolkit/signal_connection.h"
#include "webview_shell/crash_backoff.h"

namespace quorvane::shell::gtk {

// Brings a window's page back after its web content process ended other than on purpose (a crash, the
// memory limit), which would otherwise leave the window blank until the next start: the page is loaded
// again, or the window's fallback page is opened once the page keeps ending (CrashBackoff).
class CrashRecovery {
public:
    // What the recovery asks of its window.
    class Host {
    public:
        // The document shown is gone with its process.
        virtual void document_ended() = 0;
        // One of the shell's own navigations is under way.
        virtual bool own_navigation_under_way() const = 0;
        // The address of the document shown when its load committed; "" before the first.
        virtual const std::string& committed_address() const = 0;
        // The address the shell last sent the window to, or its first page before any.
        virtual std::string requested_address() const = 0;
        // The window is gone (destroyed), so nothing is loaded any more.
        virtual bool window_gone() const = 0;
        // Opens the fallback page, a navigation of the shell's own.
        virtual void open_fallback() = 0;
        // Loads the page again; `own`: as one of the shell's navigations.
        virtual void load_again(const std::string& address, bool own) = 0;

    protected:
        ~Host() = default;
    };

    // `with_fallback`: the window has a fallback page to open.
    CrashRecovery(WebKitWebView* view, bool with_fallback, Host& window);
    ~CrashRecovery();
    CrashRecovery(const CrashRecovery&) = delete;
    CrashRecovery& operator=(const CrashRecovery&) = delete;

private:
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    void recover();

    bool m_with_fallback;
    Host& m_window;
    // How the page comes back after its web content process ended.
    CrashBackoff m_backoff;
    // The load that brings the page back after its web process ended, due on the next turn of the loop.
    guint m_recovery = 0;
    bool m_recover_with_fallback = false;
    // The page to load again: the one shown or being loaded when the process ended, and whether its
    // load was one of the shell's own (a page's own navigation stays under the trust rules).
    std::string m_recover_url;
    bool m_recover_own = false;
    // Last, so that it is disconnected before anything the handler uses goes; the view may go first.
    glib::SignalConnection m_terminated;
};

} // namespace quorvane::shell::gtk
