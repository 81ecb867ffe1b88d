// Kept apart from the rest of the GTK layer: the X11 and Wayland headers of GDK bring Xlib's macros
// (Status, Bool, None), which clash with ordinary names.

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {
namespace {

constexpr const char* kStartupIdKey = "desktop-startup-id";

struct QuorvaneApplication {
    GApplication parent;
};
struct QuorvaneApplicationClass {
    GApplicationClass parent_class;
};

G_DEFINE_TYPE(QuorvaneApplication, quorvane_application, G_TYPE_APPLICATION)

// Runs in a later start, which hands over to the running shell: the token its launcher gave it for
// bringing a window forward. X11 launchers pass DESKTOP_STARTUP_ID, Wayland ones XDG_ACTIVATION_TOKEN.
void add_platform_data(GApplication* application, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(quorvane_application_parent_class)->add_platform_data(application, builder);
    const char* id = g_getenv("DESKTOP_STARTUP_ID");
    if (!id || !*id)
        id = g_getenv("XDG_ACTIVATION_TOKEN");
    if (id && *id)
        g_variant_builder_add(builder, "{sv}", kStartupIdKey, g_variant_new_string(id));
}

void quorvane_application_init(QuorvaneApplication*) {}

void quorvane_application_class_init(QuorvaneApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->add_platform_data = add_platform_data;
}

} // namespace

GObjectPtr<GApplication> make_application(const std::string& identifier, GApplicationFlags flags) {
    return GObjectPtr<GApplication>(G_APPLICATION(g_object_new(
        quorvane_application_get_type(), "application-id", identifier.c_str(), "flags", flags, nullptr)));
}

void take_startup_notification(GVariant* platform_data) {
    const char* id = nullptr;
    if (!g_variant_lookup(platform_data, kStartupIdKey, "&s", &id) || !id || !*id)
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
