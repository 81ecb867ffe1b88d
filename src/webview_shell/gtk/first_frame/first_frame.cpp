#include "webview_shell/gtk/first_frame/first_frame.h"

#include "webview_shell/gtk/window/window_geometry.h"

namespace quorvane::shell::gtk {
namespace {

constexpr const char* kBootFrameKey = "quorvane-boot-frame";
// The boot page's logo, among the embedded pages.
constexpr const char* kBootFrameLogo = "logo.png";
// How long the window waits for its boot frame to be drawn before anything else goes on: enough for a
// mapped window's first frame.
constexpr guint kBootFrameWaitMs = 250;

} // namespace

void open_display(const Context& context, instance::UiProcessWithoutGl* without_gl) {
    gtk_init(nullptr, nullptr);
    // GTK has just derived the X11 class from the program name by capitalising it; the desktop entry's
    // StartupWMClass names the identifier exactly.
    gdk_set_program_class(context.identifier.c_str());
    if (without_gl)
        without_gl->display_opened();
    if (GList* icons = load_window_icons(context.icon_resource_root)) {
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
    }
}

GtkWindow* make_toplevel(const WindowOptions& options) {
    GtkWindow* window = GTK_WINDOW(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_resizable(window, options.resizable);
    if (options.min_width > 0 || options.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = options.min_width;
        hints.min_height = options.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    place_toplevel(window, options);
    return window;
}

GtkWindow* show_boot_window(const WindowOptions& options, const Context& context) {
    GtkWindow* window = make_toplevel(options);
    // Until a window of the shell takes it over, a close request hides it, as the shell's own handling
    // does; GTK would destroy it otherwise.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window), overlay);
    GtkWidget* frame = make_boot_frame(context.embedded_resource_root + "/" + kBootFrameLogo);
    g_object_set_data(G_OBJECT(window), kBootFrameKey, frame);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), frame);
    gtk_widget_show_all(overlay);
    gtk_widget_show(GTK_WIDGET(window));

    // The frame goes on screen before anything else starts, so that a person sees the boot page from the
    // first moment. A timeout bounds the blocking iteration.
    bool waited = false;
    const guint timer = g_timeout_add_once(
        kBootFrameWaitMs, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &waited);
    while (!waited && !boot_frame_drawn(frame) && gtk_widget_get_visible(GTK_WIDGET(window)))
        g_main_context_iteration(nullptr, TRUE);
    if (!waited)
        g_source_remove(timer);
    return window;
}

GtkWidget* take_boot_frame(GtkWindow* window) {
    return static_cast<GtkWidget*>(g_object_steal_data(G_OBJECT(window), kBootFrameKey));
}

GtkWidget* content_of(GtkWindow* window) {
    return gtk_bin_get_child(GTK_BIN(window));
}

GList* load_window_icons(const std::string& resource_root) {
    GList* icons = nullptr;
    for (int size : {16, 24, 32, 48, 64, 256}) {
        const std::string path =
            resource_root + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), nullptr))
            icons = g_list_append(icons, pixbuf);
    }
    return icons;
}

} // namespace quorvane::shell::gtk
