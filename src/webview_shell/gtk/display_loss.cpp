// Kept apart from the rest of the GTK layer: Xlib's header defines macros (Status, Bool, None) that
// clash with ordinary names.

#include <cstdio>
#include <gdk/gdkx.h>

#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {
namespace {

// Losing the X display (a logout, a server that goes away) must end the shell the regular way, so that
// the final-exit handling stops the engine, instead of GDK's or Xlib's immediate exit. Xlib calls the
// error handler first; once it returns, Xlib marks the connection dead (later calls on it fail quietly)
// and calls the display's exit handler, which asks the application to exit and returns to the loop.
int on_io_error(::Display*) {
    return 0;
}

void on_io_error_exit(::Display*, void* app) {
    std::fprintf(stderr, "lost the connection to the X display; ending\n");
    static_cast<GtkShellApp*>(app)->exit(0);
}

} // namespace

void exit_on_display_loss(GtkShellApp& app) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), guard<on_io_error_exit>, &app);
}

} // namespace quorvane::shell::gtk
