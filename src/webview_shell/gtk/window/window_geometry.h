#pragma once

// The window's geometry on GTK: placing a new window where it was last (fitted to the monitors of now),
// and hearing where it goes so that the next start can do so.

#include <gtk/gtk.h>
#include <vector>

#include "glib_toolkit/signal_connection.h"
#include "webview_shell/window.h"

namespace quorvane::shell::gtk {

// Whether the display server tells an application where its windows are and lets it place them (X11;
// never Wayland).
bool positions_known(GdkDisplay* display);

// The work areas of the display's monitors, the primary one first.
std::vector<Rect> monitor_work_areas(GdkDisplay* display);

// Gives a window not yet shown its size, position and maximised state from the options (place_window).
// The position is used only where the display server lets an application place itself (X11).
void place_toplevel(GtkWindow* window, const WindowOptions& options);

// Reports a window's geometry to `on_changed` once it has been still for a moment after a change; the
// size and position kept are those of the window when not maximised.
class GeometryTracker {
public:
    GeometryTracker(GtkWindow* window, std::function<void(const SavedGeometry&)> on_changed);
    ~GeometryTracker();
    GeometryTracker(const GeometryTracker&) = delete;
    GeometryTracker& operator=(const GeometryTracker&) = delete;

private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    void changed();
    void report();

    GtkWindow* m_window;
    std::function<void(const SavedGeometry&)> m_on_changed;
    std::vector<glib::SignalConnection> m_handlers;
    SavedGeometry m_normal;
    bool m_have_normal = false;
    guint m_timer = 0;
};

} // namespace quorvane::shell::gtk
