#pragma once

// The notification-area icon on Linux desktops. A StatusNotifierItem of our own over GDBus, with the menu
// as a com.canonical.dbusmenu, serves KDE Plasma, Xfce, Cinnamon, MATE and GNOME with the AppIndicator
// extension; app-indicator libraries are not used because their hosts drop the left click (Activate) and
// the tooltip. Where no StatusNotifierWatcher is on the session bus (or there is no bus), GTK's
// GtkStatusIcon puts the same icon into an XEmbed system tray. The icon follows watchers as they come
// and go, so a panel restart or a tray started later finds it again.

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"
#include "webview_shell/gtk/tray/dbusmenu_server.h"
#include "webview_shell/gtk/tray/status_notifier_item.h"
#include "webview_shell/gtk/tray/xembed_icon.h"
#include "webview_shell/tray_facility.h"

namespace quorvane::shell::gtk {

// One tray icon: owns its StatusNotifierItem, dbusmenu and XEmbed icon, and shows the item while a
// watcher has taken it, the XEmbed icon otherwise.
class GtkTrayIcon final : public TrayIcon {
public:
    GtkTrayIcon(App& app, TrayOptions options, std::vector<Pixmap> pixmaps, glib::RefPtr<GdkPixbuf> image,
                glib::RefPtr<GtkWidget> menu);
    ~GtkTrayIcon() override;

    const std::string& id() const override { return m_options.id; }
    const std::string& tooltip() const override { return m_tooltip; }
    [[nodiscard]] Result<> set_tooltip(std::string_view text) override;

    // Connects to the session bus in the background; until it is known whether a watcher is there,
    // no icon shows.
    void start();

private:
    void on_bus(GDBusConnection* bus);
    void watch_watchers();
    void register_with(const std::string& watcher);
    void update_backend();

    void defer_self(std::function<void()> fn);
    void menu_item_chosen(std::string item_id);
    void icon_event(const TrayIconEvent& event);
    void connect_menu_items();
    void popup_menu_at(int x, int y);

    App& m_app;
    TrayOptions m_options;
    std::string m_tooltip;
    std::vector<Pixmap> m_pixmaps;
    glib::RefPtr<GtkWidget> m_menu;
    // The menu items' handlers, which point at this object.
    std::vector<glib::SignalConnection> m_menu_activations;
    glib::RefPtr<GCancellable> m_cancellable;
    glib::RefPtr<GDBusConnection> m_bus;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<DbusMenuServer> m_menu_server;
    std::unique_ptr<XEmbedIcon> m_xembed;
    std::vector<guint> m_watches;
    guint m_owner_id = 0;
    std::string m_service;
    std::set<std::string> m_registered;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

class GtkTrayFacility final : public TrayFacility {
public:
    std::string_view name() const override { return "tray"; }
    [[nodiscard]] Result<> attach(App& app) override;
    [[nodiscard]] Result<TrayIcon*> create_tray(App& app, TrayOptions options) override;
    TrayIcon* tray_by_id(std::string_view id) override;
    [[nodiscard]] Result<> set_launcher_count(uint32_t unread) override;

private:
    std::string m_desktop_id;
    std::vector<std::unique_ptr<GtkTrayIcon>> m_icons;
};

} // namespace quorvane::shell::gtk
