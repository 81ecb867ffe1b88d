// What a window tells pages about itself and the desktop around it: its geometry with and without the
// window manager's frame, its flags, the monitors and the pointer, its web view, and the developer tools.

#include <algorithm>

#include "webview_shell/gtk/appearance/appearance.h"
#include "webview_shell/gtk/shell_internal.h"

// Last: Xlib's macros (None, Success, ...) would clash with names in the headers above.
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

namespace quorvane::shell::gtk {
namespace {

// The frame the window manager put around the window, as it announces it on the window
// (_NET_FRAME_EXTENTS: left, right, top, bottom in device pixels); nothing where it announces none.
std::optional<FrameExtents> announced_frame(GdkWindow* window) {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_WINDOW(window))
        return std::nullopt;
    ::Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
    const Atom property =
        gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "_NET_FRAME_EXTENTS");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    const int status = XGetWindowProperty(display, GDK_WINDOW_XID(window), property, 0, 4, False, XA_CARDINAL,
                                          &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
    std::optional<FrameExtents> frame;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
        // Format 32 comes as longs, whatever their size.
        const auto* values = reinterpret_cast<const long*>(data);
        const int scale = std::max(gdk_window_get_scale_factor(window), 1);
        frame = FrameExtents{static_cast<int>(values[0]) / scale, static_cast<int>(values[1]) / scale,
                             static_cast<int>(values[2]) / scale, static_cast<int>(values[3]) / scale};
    }
    if (data)
        XFree(data);
    return frame;
#else
    (void)window;
    return std::nullopt;
#endif
}

Rect rect_of(const GdkRectangle& r) {
    return Rect{r.x, r.y, r.width, r.height};
}

} // namespace

WindowState WebWindow::state() const {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    WindowState s;
    if (m_destroyed)
        return s;
    GtkWindow* window = m_window.get();
    GtkWidget* widget = GTK_WIDGET(window);
    s.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    gtk_window_get_size(window, &s.inner.width, &s.inner.height);
    s.position_known = positions_known(gtk_widget_get_display(widget));
    s.outer = s.inner;
    if (GdkWindow* surface = gtk_widget_get_window(widget); surface && s.position_known) {
        gdk_window_get_origin(surface, &s.inner.x, &s.inner.y);
        s.outer = s.inner;
        if (auto frame = announced_frame(surface)) {
            s.outer = outer_bounds(s.inner, *frame);
        } else {
            // A window manager that reparents the window into its frame without saying how large the
            // frame is: GDK finds the frame window itself. Without one, that is the window.
            GdkRectangle extents;
            gdk_window_get_frame_extents(surface, &extents);
            if (extents.width >= s.inner.width && extents.height >= s.inner.height)
                s.outer = rect_of(extents);
        }
    } else if (s.position_known) {
        // Not realised yet: where GTK will put it.
        gtk_window_get_position(window, &s.inner.x, &s.inner.y);
        s.outer = s.inner;
    }
    s.scale_factor = gtk_widget_get_scale_factor(widget);
    s.visible = gtk_widget_get_visible(widget);
    s.minimized = (m_gdk_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.maximized = gtk_window_is_maximized(window);
    s.focused = gtk_window_is_active(window);
    s.fullscreen = (m_gdk_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.always_on_top = (m_gdk_state & GDK_WINDOW_STATE_ABOVE) != 0;
    s.decorated = gtk_window_get_decorated(window);
    s.resizable = gtk_window_get_resizable(window);
    // GTK gives a window that cannot be resized a fixed size, which a maximise cannot change.
    s.maximizable = s.resizable;
    // Dialogs, menus and the like are not minimised by window managers; the shell's window is a normal one.
    s.minimizable = gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    s.closable = gtk_window_get_deletable(window);
    s.enabled = gtk_widget_is_sensitive(widget);
    s.dark = prefers_dark(widget);
    return s;
}

Desktop WebWindow::desktop() const {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    Desktop desktop;
    if (m_destroyed)
        return desktop;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    if (!display)
        return desktop;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    GdkMonitor* current = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor)
            continue;
        Monitor m;
        const char* model = gdk_monitor_get_model(monitor);
        m.name = model ? model : "";
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        m.bounds = rect_of(area);
        gdk_monitor_get_workarea(monitor, &area);
        m.work_area = rect_of(area);
        m.scale_factor = gdk_monitor_get_scale_factor(monitor);
        if (monitor == primary)
            desktop.primary = desktop.monitors.size();
        if (monitor == current)
            desktop.current = desktop.monitors.size();
        desktop.monitors.push_back(std::move(m));
    }
    // Wayland tells a client nothing of the pointer outside its own surfaces.
    if (positions_known(display)) {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
            Point at;
            gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
            desktop.cursor = at;
        }
    }
    return desktop;
}

std::optional<Rect> WebWindow::webview_bounds() const {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    if (m_destroyed || !m_view)
        return std::nullopt;
    GtkWidget* view = GTK_WIDGET(m_view);
    Rect bounds{0, 0, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
    // Where the view is within the client area; a window not yet realised has laid nothing out.
    if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(m_window.get()), 0, 0, &bounds.x, &bounds.y))
        bounds.x = bounds.y = 0;
    return bounds;
}

Result<> WebWindow::toggle_devtools_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    if (!webkit_settings_get_enable_developer_extras(settings))
        return make_error("developer tools are not available in this window");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
    // The inspector has a web view of its own while it is open.
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    return {};
}

} // namespace quorvane::shell::gtk
