#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {

// Settings that decide how much memory and CPU the web content costs. They live in one place so that
// the startup and memory benchmarks can show what each one pays.
void tune_web_context(WebKitWebContext* context) {
    // One mail window: a cache sized for documents keeps the footprint small.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void tune_web_view(WebKitWebView*, WebKitSettings*) {}

} // namespace quorvane::shell::gtk
