#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {

// Settings that decide how much memory and CPU the web content costs. They live in one place so that
// the startup benchmark (bench/startup) can show what each one pays; its README keeps the figures,
// including those of settings that were tried and left out because they did not pay.

void tune_web_context(WebKitWebContext* context) {
    // One window on one mail application: no back/forward page cache and small memory caches. Costs
    // nothing measurable at start and keeps a long-running session from growing caches it never
    // reuses.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void tune_web_view(WebKitWebView*, WebKitSettings* settings) {
    // Pages are painted by the CPU into shared memory instead of through OpenGL compositing. A mail
    // interface has little to animate, and the compositing path costs far more than it gives: on
    // software GL it more than doubled the time to the boot page's first paint, used about 100 MiB
    // more memory across the processes and kept the web process busy while the window sat idle.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace quorvane::shell::gtk
