#pragma once

#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <string_view>
#include <vector>

#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"
#include "webview_shell/tray_host.h"

namespace quorvane::shell::gtk {

// The icon in an XEmbed system tray (GtkStatusIcon), where no StatusNotifierWatcher takes the item.
// The GTK icon is made on the first show, and only on X11: elsewhere there is no such tray.
class XEmbedIcon {
public:
    // `menu` gives the context menu to pop up (owned by the caller), or null for none.
    XEmbedIcon(glib::RefPtr<GdkPixbuf> image, std::string tooltip, std::string title,
               std::function<GtkMenu*()> menu, std::function<void(const TrayIconEvent&)> on_icon_event);
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;
    ~XEmbedIcon();

    void show();
    void hide();
    void set_tooltip(std::string_view text);
    void set_image(glib::RefPtr<GdkPixbuf> image);
    void set_title(std::string_view title);

private:
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data);
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data);

    glib::RefPtr<GdkPixbuf> m_image;
    std::string m_tooltip;
    std::string m_title;
    std::function<GtkMenu*()> m_menu;
    std::function<void(const TrayIconEvent&)> m_on_icon_event;
    glib::RefPtr<GtkStatusIcon> m_status_icon;
    // The status icon's handlers, which point at this object.
    std::vector<glib::SignalConnection> m_handlers;
};

} // namespace quorvane::shell::gtk
