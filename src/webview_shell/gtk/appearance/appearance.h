#pragma once

#include <gtk/gtk.h>

namespace quorvane::shell::gtk {

// Whether `widget` is drawn dark: GTK's settings prefer a dark theme (as the colour scheme facility
// sets them from the desktop's preference), or the theme is a dark one by name ("Adwaita-dark", or
// GTK_THEME=Adwaita:dark). WebKitGTK decides a page's `prefers-color-scheme` the same way, and the boot
// frame, drawn before WebKit is there, takes its colours from it.
bool prefers_dark(GtkWidget* widget);

} // namespace quorvane::shell::gtk
