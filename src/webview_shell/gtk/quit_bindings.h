#pragma once

// The ways to quit the shell besides the tray's menu, for desktops without a tray: the application
// action `app.quit` (on the session bus, where the desktop entry's "Quit" action, `gapplication action`
// and a later start with --quit reach it) and Ctrl+Q in its windows. Each asks for the regular exit, so
// the engine is stopped as at any other.

#include <functional>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "glib_toolkit/signal_connection.h"

namespace quorvane::shell::gtk {

inline constexpr const char* kQuitAction = "quit";

// Adds `app.quit` to the application; `quit` must live as long as the application's actions do.
void add_quit_action(GApplication* application, const std::function<void()>* quit);

// Ctrl+Q in `window` calls `quit`, before the page in it sees the key. Connected while the returned
// connection lives.
[[nodiscard]] glib::SignalConnection bind_quit_key(GtkWindow* window, const std::function<void()>* quit);

} // namespace quorvane::shell::gtk
