/*
 * Turns key presses and wheel turns with Ctrl into zoom steps, the find bar or a print job. Zoom
 * changes made by the user go through set_zoom(), which reports them under the origin that
 * committed() stored, so committed() has to run for a new document before its zoom is changed.
 * Printing takes two stages: print() puts up the dialog and returns, and the response handler
 * later passes the choices to print_chosen(). Those choices stay in the object and fill in the
 * next dialog.
 */
#include "webview_shell/gtk/window/page_controls.h"

#include <cmath>
#include <gtk/gtkunixprint.h>

#include "base/guarded.h"
#include "base/log.h"
#include "url/url.h"
#include "webview_shell/page_zoom.h"

namespace quorvane::shell::gtk {
namespace {

enum class Key { None, ZoomIn, ZoomOut, ZoomReset, Find, Print };

Key key_of(const GdkEventKey* event) {
    // The default mask leaves out Num Lock, so Ctrl with the keypad's 0, which sends KP_0 only
    // while Num Lock is on, still counts as plain Ctrl.
    const GdkModifierType mods =
        static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
    // Shift is part of typing "+" on many layouts.
    if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK)
        return Key::None;
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        return Key::ZoomIn;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
        return Key::ZoomOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        // Unlike plus and minus, these keys need Ctrl without Shift; with Shift the key goes on to
        // the page.
        return mods == GDK_CONTROL_MASK ? Key::ZoomReset : Key::None;
    case GDK_KEY_f:
        return mods == GDK_CONTROL_MASK ? Key::Find : Key::None;
    case GDK_KEY_p:
        return mods == GDK_CONTROL_MASK ? Key::Print : Key::None;
    default:
        return Key::None;
    }
}

// The origin whose zoom is remembered, or "" for documents of no server (the embedded pages).
std::string zoom_origin(const std::string& address) {
    // An address that does not parse gives "" too, and such a document starts at 1.0 with its zoom
    // changes unreported.
    const auto parsed = url::parse(address);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
        return {};
    return parsed->origin();
}

} // namespace

// The find bar and the options are kept by reference, so both must outlive this object.
PageControls::PageControls(GtkWindow* window, WebKitWebView* view, FindBar& find_bar,
                           const WindowOptions& options)
    : m_window(window), m_view(view), m_find_bar(find_bar), m_options(options) {
    // On the window, ahead of the focused widget: the page cannot take these keys.
    m_handlers.emplace_back(window, "key-press-event", G_CALLBACK(guard<on_key>), this);
    m_handlers.emplace_back(view, "scroll-event", G_CALLBACK(guard<on_scroll>), this);
}

PageControls::~PageControls() {
    // Disconnected first, so that no key or scroll event reaches the object while it is being
    // taken apart.
    m_handlers.clear();
    if (GtkWidget* dialog = m_print_dialog) {
        // The weak pointer and the response handler both refer to this object, so they are removed
        // before the dialog is destroyed.
        g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&m_print_dialog));
        g_signal_handlers_disconnect_by_data(dialog, this);
        gtk_widget_destroy(dialog);
    }
}

void PageControls::committed(const std::string& address) {
    m_origin = zoom_origin(address);
    // The zoom level belongs to the view and would carry over from the last document, so it is set
    // even when nothing is remembered.
    double level = 1.0;
    if (!m_origin.empty() && m_options.zoom_for_origin)
        if (auto kept = m_options.zoom_for_origin(m_origin))
            level = *kept;
    // Set directly and not through set_zoom(), which would report a restored level as a change by
    // the user.
    webkit_web_view_set_zoom_level(m_view, level);
}

void PageControls::set_zoom(double level) {
    // Levels are floating point, so near-equal ones count as the same: Ctrl+0 at 1.0 neither sets
    // nor reports anything.
    if (std::abs(level - webkit_web_view_get_zoom_level(m_view)) < 0.001)
        return;
    webkit_web_view_set_zoom_level(m_view, level);
    if (!m_origin.empty() && m_options.on_zoom_changed)
        m_options.on_zoom_changed(m_origin, level);
}

gboolean PageControls::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<PageControls*>(data);
    const double level = webkit_web_view_get_zoom_level(self->m_view);
    switch (key_of(event)) {
    case Key::None:
        // FALSE lets the key go on to the focused widget, normally the page.
        return FALSE;
    case Key::ZoomIn:
        self->set_zoom(zoom_in(level));
        return TRUE;
    case Key::ZoomOut:
        self->set_zoom(zoom_out(level));
        return TRUE;
    case Key::ZoomReset:
        self->set_zoom(1.0);
        return TRUE;
    case Key::Find:
        self->m_find_bar.open();
        return TRUE;
    case Key::Print:
        self->print();
        return TRUE;
    }
    return FALSE;
}

gboolean PageControls::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<PageControls*>(data);
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK)
        return FALSE;
    double steps = 0;
    if (event->direction == GDK_SCROLL_UP)
        steps = -1;
    else if (event->direction == GDK_SCROLL_DOWN)
        steps = 1;
    else if (event->direction == GDK_SCROLL_SMOOTH) {
        // A touchpad scrolls in small amounts: a step for each whole one.
        self->m_scroll += event->delta_y;
        // The fraction is kept for the next event: three deltas of 0.4 add up to 1.2, which gives
        // one step out and leaves 0.2. Truncation works towards zero, so -1.2 gives one step in
        // and leaves -0.2.
        steps = std::trunc(self->m_scroll);
        self->m_scroll -= steps;
    }
    // The level is read again for each step, so that several steps in one event build on each
    // other.
    for (; steps < 0; ++steps)
        self->set_zoom(zoom_in(webkit_web_view_get_zoom_level(self->m_view)));
    for (; steps > 0; --steps)
        self->set_zoom(zoom_out(webkit_web_view_get_zoom_level(self->m_view)));
    // The event is consumed even when no whole step has added up; otherwise the page would scroll
    // while the user zooms.
    return TRUE;
}

void PageControls::print() {
    // One dialog at a time: a second Ctrl+P brings the open one forward.
    if (m_print_dialog) {
        gtk_window_present(GTK_WINDOW(m_print_dialog));
        return;
    }
    // The dialog answers through its response signal: nothing waits for it (WebKit's own dialog call
    // would run a loop of its own until it closes).
    GtkWidget* dialog = gtk_print_unix_dialog_new("Print", m_window);
    m_print_dialog = dialog;
    // Sets m_print_dialog back to null when the dialog goes, so the next print() makes a new one.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&m_print_dialog));
    GtkPrintUnixDialog* print_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_print_unix_dialog_set_embed_page_setup(print_dialog, TRUE);
    // These are the options the application side takes on, so the dialog can offer them whatever
    // the printer itself supports.
    gtk_print_unix_dialog_set_manual_capabilities(
        print_dialog,
        static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                          GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                          GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF));
    if (m_print_settings)
        gtk_print_unix_dialog_set_settings(print_dialog, m_print_settings.get());
    if (m_page_setup)
        gtk_print_unix_dialog_set_page_setup(print_dialog, m_page_setup.get());
    g_signal_connect(dialog, "response", G_CALLBACK((+[](GtkDialog* dialog, gint response, gpointer data) {
                         guarded("print", [&] {
                             auto* self = static_cast<PageControls*>(data);
                             if (response == GTK_RESPONSE_OK) {
                                 auto* chosen = GTK_PRINT_UNIX_DIALOG(dialog);
                                 // The settings are a new object owned here, while the page setup
                                 // below still belongs to the dialog.
                                 g_autoptr(GtkPrintSettings) settings =
                                     gtk_print_unix_dialog_get_settings(chosen);
                                 // The operation runs without a dialog of its own and finds its
                                 // printer by the name in the settings.
                                 if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chosen))
                                     gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
                                 self->print_chosen(settings, gtk_print_unix_dialog_get_page_setup(chosen));
                             }
                         });
                         // Outside the guarded part, so the dialog closes after a cancel or a
                         // failed print as well.
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                     })),
                     this);
    gtk_widget_show(dialog);
}

void PageControls::print_chosen(GtkPrintSettings* settings, GtkPageSetup* page_setup) {
    // Takes references of its own, because the caller lets go of the settings and destroys the
    // dialog right after this call.
    m_print_settings = glib::RefPtr<GtkPrintSettings>::ref(settings);
    m_page_setup = glib::RefPtr<GtkPageSetup>::ref(page_setup);
    g_autoptr(WebKitPrintOperation) operation = webkit_print_operation_new(m_view);
    webkit_print_operation_set_print_settings(operation, settings);
    if (page_setup)
        webkit_print_operation_set_page_setup(operation, page_setup);
    // The handler is given no pointer to this object, since a job may fail after the window has
    // gone.
    g_signal_connect(operation, "failed", G_CALLBACK((+[](WebKitPrintOperation*, GError* error, gpointer) {
                         log::warning(log::kShell, std::string("printing failed: ") +
                                                       (error && error->message ? error->message : ""));
                     })),
                     nullptr);
    // The operation keeps itself until the job has gone to the printer.
    webkit_print_operation_print(operation);
}

} // namespace quorvane::shell::gtk
