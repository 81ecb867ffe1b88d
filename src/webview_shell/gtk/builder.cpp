/*
 * Checks the application's context and the builder's setup hook, then turns both into the GTK
 * application object, or returns an error.
 */
#include "webview_shell/builder.h"

#include <string>

#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell {

Result<std::unique_ptr<Application>> Builder::build(Context context) {
    if (context.identifier.empty() || !g_application_id_is_valid(context.identifier.c_str()))
        return make_error("invalid application identifier '" + context.identifier + "'");
    if (!m_setup)
        return make_error("no setup hook");
    context.platform_version = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                               std::to_string(webkit_get_minor_version()) + "." +
                               std::to_string(webkit_get_micro_version());
    // The builder is moved from only here, after both checks, so a refused build leaves its
    // contents in place.
    return std::unique_ptr<Application>(new gtk::GtkShellApp(std::move(*this), std::move(context)));
}

} // namespace quorvane::shell
