/*
 * Reads the settings afresh on each call and answers true at the first sign of dark: the
 * preference, the theme's name, then GTK_THEME.
 */
#include "webview_shell/gtk/appearance/appearance.h"

namespace quorvane::shell::gtk {

bool prefers_dark(GtkWidget* widget) {
    GtkSettings* settings = widget ? gtk_widget_get_settings(widget) : gtk_settings_get_default();
    // Without a display there are no default settings, and the answer is light whatever GTK_THEME
    // says.
    if (!settings)
        return false;
    gboolean prefer_dark = FALSE;
    g_autofree char* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
                 nullptr);
    if (prefer_dark || (theme && g_str_has_suffix(theme, "-dark")))
        return true;
    // GTK_THEME replaces the theme without changing the setting's name.
    const char* forced = g_getenv("GTK_THEME");
    return forced && g_str_has_suffix(forced, ":dark");
}

} // namespace quorvane::shell::gtk
