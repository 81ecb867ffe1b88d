#include "webview_shell/gtk/window/navigation_policy.h"

#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {

NavigationPolicy::NavigationPolicy(GtkShellApp& app, WebWindow& window)
    : m_app(app), m_window(window),
      m_decide_policy(window.web_view(), "decide-policy", G_CALLBACK(guard<on_decide_policy>), this) {}

gboolean NavigationPolicy::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<NavigationPolicy*>(data);
    // WebKitGTK tells the top frame from a sub-frame only once the answer arrives, so that is where a
    // foreign document is stopped: before it is shown, and before anything of it runs in the window.
    // Sub-frames, and the shell's own navigations with their redirects, go on as WebKit decides.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || self->m_own_navigation)
        return FALSE;
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(answer))
        return FALSE;
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(answer));
    using Placement = PermissionSet::Placement;
    std::string target;
    // A document that cannot be placed stays out of the window (an undecided answer would let it in).
    const Placement placement = guarded(
        "navigation policy",
        [&] {
            target = uri ? uri : "";
            return self->m_app.context().permissions.place_document(
                self->m_window.label(), target, self->m_window.url(), self->m_app.server_address());
        },
        Placement::Nowhere);
    if (placement == Placement::Window) {
        if (!self->m_window.options().guard_load)
            return FALSE;
        // Decided once the guard has looked (the local listener may have changed hands): until then
        // nothing of the document is shown or run. A decision dropped undecided would count as "use".
        self->m_window.options().guard_load(
            target, [held = glib::RefPtr<WebKitPolicyDecision>::ref(decision)](bool allowed) {
                if (allowed)
                    webkit_policy_decision_use(held.get());
                else
                    webkit_policy_decision_ignore(held.get());
            });
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (placement == Placement::Browser)
        (void)open_with_desktop(target);
    return TRUE;
}

void NavigationPolicy::start_load(std::string url, bool own) {
    const unsigned generation = ++m_load_generation;
    auto load = [this, alive = std::weak_ptr<int>(m_alive), generation, url, own](bool allowed) {
        if (!allowed || alive.expired() || m_window.destroyed() || generation != m_load_generation)
            return;
        // The shell's own navigations go where the shell sends them, redirects included, until the next
        // document commits.
        if (own)
            m_own_navigation = true;
        webkit_web_view_load_uri(m_window.web_view(), url.c_str());
    };
    if (m_window.options().guard_load)
        m_window.options().guard_load(url, std::move(load));
    else
        load(true);
}

} // namespace quorvane::shell::gtk
