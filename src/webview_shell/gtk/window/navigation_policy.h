#pragma once

#include <memory>
#include <string>
#include <webkit2/webkit2.h>

#include "glib_toolkit/signal_connection.h"

namespace quorvane::shell::gtk {

class GtkShellApp;
class WebWindow;

// What a window loads: the documents that stay in it, those that leave for the desktop's browser, and
// the window's load guard (which checks who listens at a local address) before each load the shell
// starts and each foreign document a page navigates to.
class NavigationPolicy {
public:
    NavigationPolicy(GtkShellApp& app, WebWindow& window);
    NavigationPolicy(const NavigationPolicy&) = delete;
    NavigationPolicy& operator=(const NavigationPolicy&) = delete;

    // Loads the address once the window's load guard lets it; `own`: one of the shell's navigations.
    void start_load(std::string url, bool own);
    // A navigation of the shell's own (navigate()) is under way.
    bool own_navigation() const { return m_own_navigation; }
    // The next document committed, or the load failed: what loads from now on is the page's own doing.
    void end_own_navigation() { m_own_navigation = false; }

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);

    GtkShellApp& m_app;
    WebWindow& m_window;
    bool m_own_navigation = false;
    // Counts the loads the window started, so a guarded load that a later one overtook does nothing.
    unsigned m_load_generation = 0;
    // Held by the policy alone: a guarded load still to come runs only while it is there.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Last, so that it is disconnected before anything the handler uses goes; the view may go first.
    glib::SignalConnection m_decide_policy;
};

} // namespace quorvane::shell::gtk
