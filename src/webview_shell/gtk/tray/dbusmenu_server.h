#pragma once

#include <functional>
#include <gio/gio.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/tray_host.h"

namespace quorvane::shell::gtk {

// The tray menu as a com.canonical.dbusmenu at /MenuBar, for hosts that draw the menu themselves: a
// flat list of plain items that never changes. Unregisters itself when it goes.
class DbusMenuServer {
public:
    // The path hosts find the menu at: the StatusNotifierItem's Menu property.
    static constexpr const char* kPath = "/MenuBar";

    // A host's "clicked" on an item, with that item's id.
    using OnChosen = std::function<void(std::string_view item_id)>;

    // Registers the menu on `bus` and announces its layout; fails when the path cannot be registered,
    // with the bus's reason.
    [[nodiscard]] static Result<std::unique_ptr<DbusMenuServer>>
    publish(GDBusConnection* bus, std::vector<TrayMenuItem> items, OnChosen on_chosen);

    DbusMenuServer(const DbusMenuServer&) = delete;
    DbusMenuServer& operator=(const DbusMenuServer&) = delete;
    ~DbusMenuServer();

private:
    DbusMenuServer(GDBusConnection* bus, std::vector<TrayMenuItem> items, OnChosen on_chosen);

    bool is_item(gint32 id) const;
    bool is_node(gint32 id) const;
    GVariant* node_properties(gint32 id, GVariant* names) const;
    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const;
    void menu_event(gint32 id, const char* event);

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer data);

    glib::RefPtr<GDBusConnection> m_bus;
    std::vector<TrayMenuItem> m_items;
    OnChosen m_on_chosen;
    guint m_registration = 0;
};

} // namespace quorvane::shell::gtk
