// Kept apart from the rest of the GTK layer: the X11 and Wayland headers of GDK bring Xlib's macros
// (Status, Bool, None), which clash with ordinary names.

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {

void take_startup_notification(GVariant* platform_data) {
    const char* id = nullptr;
    if (!g_variant_lookup(platform_data, kStartupNotificationKey, "&s", &id) || !id || !*id)
        return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    if (GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_startup_notification_id(display, id);
    else if (GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, id);
}

} // namespace quorvane::shell::gtk
