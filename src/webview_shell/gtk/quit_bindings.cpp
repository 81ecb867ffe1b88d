#include "webview_shell/gtk/quit_bindings.h"

#include "base/guarded.h"

namespace quorvane::shell::gtk {

void add_quit_action(GApplication* application, const std::function<void()>* quit) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(kQuitAction, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK((+[](GSimpleAction*, GVariant*, gpointer data) {
                         guarded("quit action",
                                 [&] { (*static_cast<const std::function<void()>*>(data))(); });
                     })),
                     const_cast<std::function<void()>*>(quit));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
}

glib::SignalConnection bind_quit_key(GtkWindow* window, const std::function<void()>* quit) {
    // On the window itself, which hears a key before its focused widget (the web view) does: a page
    // cannot keep the shell from quitting.
    return glib::SignalConnection(
        window, "key-press-event",
        G_CALLBACK((+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
            const GdkModifierType modifiers = gtk_accelerator_get_default_mod_mask();
            if ((event->state & modifiers) != GDK_CONTROL_MASK)
                return FALSE;
            // Also the key that the first layout names Q, so Ctrl+Q is found on layouts without Latin
            // letters.
            guint first_layout_key = 0;
            gdk_keymap_translate_keyboard_state(
                gdk_keymap_get_for_display(gdk_window_get_display(event->window)), event->hardware_keycode,
                GdkModifierType(0), 0, &first_layout_key, nullptr, nullptr, nullptr);
            if (gdk_keyval_to_lower(event->keyval) != GDK_KEY_q && first_layout_key != GDK_KEY_q)
                return FALSE;
            guarded("quit key", [&] { (*static_cast<const std::function<void()>*>(data))(); });
            return TRUE;
        })),
        const_cast<std::function<void()>*>(quit));
}

} // namespace quorvane::shell::gtk
