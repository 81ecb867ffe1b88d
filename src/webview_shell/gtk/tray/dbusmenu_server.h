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

// One entry of a menu as hosts draw it.
struct DbusMenuNode {
    std::string key;   // what a click on it reports
    std::string label; // shown as given: no mnemonic
    bool separator = false;
    bool enabled = true;
    bool check = false; // a check item, shown with `checked`
    bool checked = false;
    std::vector<std::string> shortcut; // modifiers, then the key ("Control", "n"); empty for none
    std::vector<guint8> icon_png;      // empty for none
    bool submenu = false;
    std::vector<DbusMenuNode> children;
};

std::vector<DbusMenuNode> plain_nodes(const std::vector<TrayMenuItem>& items);

// The tray menu as a com.canonical.dbusmenu at /MenuBar, for hosts that draw the menu themselves.
// Hosts are told of each new layout. Unregisters itself when it goes.
class DbusMenuServer {
public:
    // The path hosts find the menu at: the StatusNotifierItem's Menu property.
    static constexpr const char* kPath = "/MenuBar";

    // A host's "clicked" on an item, with that item's key.
    using OnChosen = std::function<void(std::string_view key)>;

    // Registers the menu on `bus` and announces its layout; fails when the path cannot be registered,
    // with the bus's reason.
    [[nodiscard]] static Result<std::unique_ptr<DbusMenuServer>>
    publish(GDBusConnection* bus, std::vector<DbusMenuNode> nodes, OnChosen on_chosen);

    // Replaces the layout; hosts are told with LayoutUpdated and read it again.
    void set_nodes(std::vector<DbusMenuNode> nodes);
    // The host shows the menu (its "opened" event on the root).
    void on_opened(std::function<void()> fn) { m_on_opened = std::move(fn); }

    DbusMenuServer(const DbusMenuServer&) = delete;
    DbusMenuServer& operator=(const DbusMenuServer&) = delete;
    ~DbusMenuServer();

private:
    DbusMenuServer(GDBusConnection* bus, std::vector<DbusMenuNode> nodes, OnChosen on_chosen);
    void flatten(std::vector<DbusMenuNode> nodes);

    bool is_item(gint32 id) const;
    bool is_node(gint32 id) const;
    GVariant* node_properties(gint32 id, GVariant* names) const;
    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const;
    void menu_event(gint32 id, const char* event);

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer data);

    // Id 0 is the root; the others are numbered in menu order, parents before their children.
    struct Flat {
        DbusMenuNode node; // its children moved out into `children`
        std::vector<gint32> children;
    };

    glib::RefPtr<GDBusConnection> m_bus;
    std::vector<Flat> m_nodes;
    guint32 m_revision = 1;
    OnChosen m_on_chosen;
    std::function<void()> m_on_opened;
    guint m_registration = 0;
};

} // namespace quorvane::shell::gtk
