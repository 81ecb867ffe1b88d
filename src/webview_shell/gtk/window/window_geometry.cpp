#include "webview_shell/gtk/window/window_geometry.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "base/guarded.h"

namespace quorvane::shell::gtk {
namespace {

// How long a window stays still before its geometry is reported: a drag or a resize reports once.
constexpr guint kSettleMs = 400;

} // namespace

bool positions_known(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    return display && GDK_IS_X11_DISPLAY(display);
#else
    (void)display;
    return false;
#endif
}

std::vector<Rect> monitor_work_areas(GdkDisplay* display) {
    std::vector<Rect> areas;
    if (!display)
        return areas;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        const Rect rect{area.x, area.y, area.width, area.height};
        if (monitor == primary)
            areas.insert(areas.begin(), rect);
        else
            areas.push_back(rect);
    }
    return areas;
}

void place_toplevel(GtkWindow* window, const WindowOptions& options) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    std::optional<SavedGeometry> saved = options.geometry;
    // A position from another display server (a start under X11, this one under Wayland) means nothing.
    if (saved && !positions_known(display))
        saved->position.reset();
    const Placement placement = place_window(saved, monitor_work_areas(display), options.width,
                                             options.height, options.min_width, options.min_height);
    gtk_window_set_default_size(window, placement.width, placement.height);
    if (placement.position)
        gtk_window_move(window, placement.position->x, placement.position->y);
    else if (options.centered)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (placement.maximized)
        gtk_window_maximize(window);
}

GeometryTracker::GeometryTracker(GtkWindow* window, std::function<void(const SavedGeometry&)> on_changed)
    : m_window(window), m_on_changed(std::move(on_changed)) {
    m_handlers.emplace_back(window, "configure-event", G_CALLBACK(guard<on_configure>), this);
    m_handlers.emplace_back(window, "window-state-event", G_CALLBACK(guard<on_state>), this);
}

GeometryTracker::~GeometryTracker() {
    if (m_timer)
        g_source_remove(m_timer);
}

gboolean GeometryTracker::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    static_cast<GeometryTracker*>(data)->changed();
    return FALSE;
}

gboolean GeometryTracker::on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    static_cast<GeometryTracker*>(data)->changed();
    return FALSE;
}

void GeometryTracker::changed() {
    if (m_timer)
        g_source_remove(m_timer);
    m_timer = g_timeout_add(
        kSettleMs,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GeometryTracker*>(data);
            self->m_timer = 0;
            guarded("window geometry", [&] { self->report(); });
            return G_SOURCE_REMOVE;
        },
        this);
}

void GeometryTracker::report() {
    GtkWidget* widget = GTK_WIDGET(m_window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!gtk_widget_get_visible(widget) || !surface)
        return;
    const GdkWindowState state = gdk_window_get_state(surface);
    if (state & GDK_WINDOW_STATE_ICONIFIED)
        return;
    const bool maximized = (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
    // The size and place of the window when not maximised: what it goes back to when unmaximised.
    if (!maximized && !(state & GDK_WINDOW_STATE_TILED)) {
        gtk_window_get_size(m_window, &m_normal.width, &m_normal.height);
        if (positions_known(gtk_widget_get_display(widget))) {
            Point position;
            gtk_window_get_position(m_window, &position.x, &position.y);
            m_normal.position = position;
        }
        m_have_normal = true;
    }
    if (!m_have_normal) {
        // Maximised from the start: its size when not maximised is the one it was given.
        gtk_window_get_default_size(m_window, &m_normal.width, &m_normal.height);
        if (m_normal.width <= 0 || m_normal.height <= 0)
            return;
        m_have_normal = true;
    }
    SavedGeometry geometry = m_normal;
    geometry.maximized = maximized;
    m_on_changed(geometry);
}

} // namespace quorvane::shell::gtk
