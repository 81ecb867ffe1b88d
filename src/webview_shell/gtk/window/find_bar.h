#pragma once

// Find in page: a GTK search bar over the web view's find controller, with the next and previous match
// and the number of matches; Escape closes it.

#include <gtk/gtk.h>
#include <vector>
#include <webkit2/webkit2.h>

#include "glib_toolkit/signal_connection.h"

namespace quorvane::shell::gtk {

class FindBar {
public:
    explicit FindBar(WebKitWebView* view);
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // The bar, to be packed above the view; the view's widget tree owns it.
    GtkWidget* widget() const { return m_bar; }
    // Shows the bar with its text selected, so that typing replaces it.
    void open();

private:
    void search();
    void show_count(const char* text);

    WebKitWebView* m_view;
    WebKitFindController* m_finder;
    GtkWidget* m_bar;
    GtkWidget* m_entry;
    GtkWidget* m_count;
    std::vector<glib::SignalConnection> m_handlers;
};

} // namespace quorvane::shell::gtk
