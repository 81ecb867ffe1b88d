#include "webview_shell/gtk/window/crash_recovery.h"

#include <chrono>

#include "base/guarded.h"

namespace quorvane::shell::gtk {

CrashRecovery::CrashRecovery(WebKitWebView* view, bool with_fallback, Host& window)
    : m_with_fallback(with_fallback), m_window(window),
      m_terminated(view, "web-process-terminated", G_CALLBACK(guard<on_web_process_terminated>), this) {}

CrashRecovery::~CrashRecovery() {
    if (m_recovery != 0)
        g_source_remove(m_recovery);
}

void CrashRecovery::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
    // The shell ends the process itself only on purpose; every other end (a crash, the memory limit)
    // would leave the window blank until the next start.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    auto* self = static_cast<CrashRecovery*>(data);
    self->m_window.document_ended();
    // The page is loaded anew rather than reloaded: a process that ends before its page committed (the
    // view may not even have reported the load yet) leaves nothing to reload. The view's address names
    // the page being loaded or shown; before it knows one, the shell's last navigation does.
    if (self->m_recovery == 0) {
        const char* uri = webkit_web_view_get_uri(view);
        self->m_recover_own = self->m_window.own_navigation_under_way();
        self->m_recover_url = uri && *uri ? uri : self->m_window.committed_address();
        if (self->m_recover_url.empty()) {
            self->m_recover_url = self->m_window.requested_address();
            self->m_recover_own = true;
        }
    }
    const CrashBackoff::Step step = self->m_backoff.crashed(CrashBackoff::Clock::now());
    self->m_recover_with_fallback = step.fallback && self->m_with_fallback;
    // WebKit is still settling the ended process while it tells us; a load asked for from inside this
    // signal can be lost, so the page comes back from the main loop (later, for a page that keeps
    // ending), once however many ends are reported.
    if (self->m_recovery == 0) {
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(step.delay);
        self->m_recovery = g_timeout_add(
            static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                auto* recovery = static_cast<CrashRecovery*>(data);
                recovery->m_recovery = 0;
                guarded("crash recovery", [&] { recovery->recover(); });
                return G_SOURCE_REMOVE;
            },
            self);
    }
}

void CrashRecovery::recover() {
    if (m_window.window_gone())
        return;
    if (m_recover_with_fallback) {
        m_window.open_fallback();
        return;
    }
    m_window.load_again(m_recover_url, m_recover_own);
}

} // namespace quorvane::shell::gtk
