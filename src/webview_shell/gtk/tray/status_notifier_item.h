#pragma once

#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/tray_host.h"

namespace quorvane::shell::gtk {

// One icon image as StatusNotifierItem hosts take it: ARGB32 in network byte order, row after row.
struct Pixmap {
    int width = 0, height = 0;
    std::vector<guint8> argb;
};

Pixmap to_pixmap(GdkPixbuf* pixbuf);

// The org.kde.StatusNotifierItem object at /StatusNotifierItem on one connection: the icon's image,
// tooltip and title as properties, and the host's activations passed on. The host finds its menu at
// the dbusmenu server's path. Unregisters itself when it goes.
class StatusNotifierItem {
public:
    struct Handlers {
        // Activate (the left click) and SecondaryActivate (the middle one).
        std::function<void(const TrayIconEvent&)> on_icon_event;
        // A host that draws no menu of its own asks for ours at the pointer (root coordinates).
        std::function<void(int x, int y)> on_context_menu;
    };

    // What hosts read of the item.
    struct Content {
        std::string id;
        std::string title;
        std::vector<Pixmap> pixmaps;
        std::string tooltip;
        // Hosts show the menu on the left click too, instead of activating the item.
        bool item_is_menu = false;
    };

    // Fails when the path cannot be registered on `bus`, with the bus's reason.
    [[nodiscard]] static Result<std::unique_ptr<StatusNotifierItem>>
    publish(GDBusConnection* bus, Content content, Handlers handlers);

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
    ~StatusNotifierItem();

    // Hosts are told with NewToolTip, NewIcon or NewTitle and read the property again.
    void set_tooltip(std::string_view text);
    void set_pixmaps(std::vector<Pixmap> pixmaps);
    void set_title(std::string_view title);
    void set_item_is_menu(bool is_menu);

private:
    StatusNotifierItem(GDBusConnection* bus, Content content, Handlers handlers);
    void emit(const char* signal);

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer data);

    glib::RefPtr<GDBusConnection> m_bus;
    Content m_content;
    Handlers m_handlers;
    guint m_registration = 0;
};

} // namespace quorvane::shell::gtk
