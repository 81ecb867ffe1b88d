#pragma once

// What a first start puts on screen before WebKit is loaded: the display, and the main window with the
// boot page's first frame drawn by the shell. GTK only: the frame layer (a module the executable loads
// before the window layer) links this without WebKit, so the window maps without waiting for WebKit's
// libraries, which take longer to load than all of GTK.

#include <functional>
#include <gtk/gtk.h>
#include <string>

#include "webview_shell/context.h"
#include "webview_shell/gtk/instance/instance.h"
#include "webview_shell/window.h"

namespace quorvane::shell::gtk {

// Opens the display (GTK's own message and exit without one, as a start without a display always
// had), names the window class, releases GTK's GL switch and sets the default window icons.
void open_display(const Context& context, UiProcessWithoutGl* without_gl);

// A top-level window with the options' title, size, limits and placement, not yet shown.
GtkWindow* make_toplevel(const WindowOptions& options);

// Shows a new window (make_toplevel) holding the boot frame (with the logo among the context's embedded
// pages) over an empty overlay, and serves the loop until the frame has been drawn, for a quarter of a
// second at most: a window manager that maps the window later gets the frame when it does. The web view goes
// into the overlay (content_of), under the frame. Returns the window with a reference the caller owns.
GtkWindow* show_boot_window(const WindowOptions& options, const Context& context);
GtkWidget* content_of(GtkWindow* window);
// The boot frame of a window show_boot_window made, for the one window that takes it over; nullptr once
// taken.
GtkWidget* take_boot_frame(GtkWindow* window);

// A drawing of the embedded boot page's first frame (boot_frame.cpp): its background and its logo
// (the image at `logo_resource`) where the page places them.
GtkWidget* make_boot_frame(const std::string& logo_resource);
// Whether the boot frame has been drawn at least once.
bool boot_frame_drawn(GtkWidget* frame);

// The default window icons from the embedded resources, largest last; empty when there are none.
GList* load_window_icons(const std::string& resource_root);

} // namespace quorvane::shell::gtk
