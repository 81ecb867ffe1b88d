#pragma once

// The shell's own keys for the page in a window: Ctrl+plus, Ctrl+minus and Ctrl+0 (and Ctrl with the
// scroll wheel) zoom it, remembered per server origin; Ctrl+F finds in it; Ctrl+P prints it through the
// desktop's print dialog. Pages cannot do any of this themselves.

#include <gtk/gtk.h>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"
#include "webview_shell/gtk/window/find_bar.h"
#include "webview_shell/window.h"

namespace quorvane::shell::gtk {

class PageControls {
public:
    PageControls(GtkWindow* window, WebKitWebView* view, FindBar& find_bar, const WindowOptions& options);
    ~PageControls();
    PageControls(const PageControls&) = delete;
    PageControls& operator=(const PageControls&) = delete;

    // A new document is shown: it gets the zoom level of its origin.
    void committed(const std::string& address);
    // Shows the print dialog for the page; printing starts once the user has chosen.
    void print();

private:
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
    void set_zoom(double level);
    void print_chosen(GtkPrintSettings* settings, GtkPageSetup* page_setup);

    GtkWindow* m_window;
    WebKitWebView* m_view;
    FindBar& m_find_bar;
    const WindowOptions& m_options;
    // The origin of the document shown, when it is one whose zoom is remembered (http, https).
    std::string m_origin;
    double m_scroll = 0;
    // What the user chose at the last print, offered again at the next.
    glib::RefPtr<GtkPrintSettings> m_print_settings;
    glib::RefPtr<GtkPageSetup> m_page_setup;
    GtkWidget* m_print_dialog = nullptr;
    std::vector<glib::SignalConnection> m_handlers;
};

} // namespace quorvane::shell::gtk
