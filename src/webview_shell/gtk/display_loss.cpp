// Kept apart from the rest of the GTK layer: Xlib's header defines macros (Status, Bool, None) that
// clash with ordinary names.

#include <atomic>
#include <cstring>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <string_view>

#include "base/log.h"
#include "webview_shell/gtk/shell_internal.h"

namespace quorvane::shell::gtk {
namespace {

// The application the handlers below end. Xlib's handlers and GLib's log writer cannot be taken back
// once set, so an application that goes away clears this instead, and a loss noticed after that (while
// its windows are destroyed, say) is left to GDK and Xlib.
std::atomic<GtkShellApp*> g_ended_on_loss{nullptr};

// Losing the X display (a logout, a server that goes away) must end the shell the regular way, so that
// the final-exit handling stops the engine, instead of GDK's or Xlib's immediate exit. Xlib calls the
// error handler first; once it returns, Xlib marks the connection dead (later calls on it fail quietly)
// and calls the display's exit handler, which asks the application to exit and returns to the loop.
int on_io_error(::Display*) {
    return 0;
}

void on_io_error_exit(::Display*, void*) {
    GtkShellApp* app = g_ended_on_loss.load();
    if (!app)
        return;
    log::warning(log::kShell, "lost the connection to the X display; ending");
    app->exit(0);
}

// GDK's Wayland backend reports a connection to the compositor it can no longer use (a logout, a
// compositor that crashed or restarted) with one of these messages and then ends the process at once,
// which would leave the engine to be killed with the shell instead of stopped: the message is the last
// moment at which the shell can still stop it.
constexpr std::string_view kWaylandConnectionLost[] = {
    "Lost connection to Wayland compositor", "Error reading events from display", "Error flushing display",
    "dispatching to Wayland display"};

// A field of a log record as text.
std::string_view field_text(const GLogField& field) {
    if (!field.value)
        return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<std::size_t>(field.length));
}

// Every log record of the process passes through here (GDK logs in the structured way, which a domain's
// log handler would not see) and goes on to GLib's own writer.
GLogWriterOutput on_log_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = field_text(fields[i]);
    }
    GtkShellApp* app = g_ended_on_loss.load();
    if (app && domain == "Gdk") {
        for (std::string_view lost : kWaylandConnectionLost) {
            if (message.find(lost) != std::string_view::npos) {
                log::warning(log::kShell, "lost the connection to the Wayland compositor (" +
                                              std::string(message) + "); ending");
                guarded("display loss", [&] { app->end_after_display_loss(); });
            }
        }
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

} // namespace

void exit_on_display_loss(GtkShellApp& app) {
    GdkDisplay* display = gdk_display_get_default();
    g_ended_on_loss.store(&app);
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
        g_log_set_writer_func(on_log_record, nullptr, nullptr);
        return;
    }
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), guard<on_io_error_exit>, nullptr);
}

void forget_display_loss(GtkShellApp& app) {
    GtkShellApp* expected = &app;
    g_ended_on_loss.compare_exchange_strong(expected, nullptr);
}

} // namespace quorvane::shell::gtk
