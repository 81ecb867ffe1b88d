#pragma once

// The notification-area icon on Linux desktops. A StatusNotifierItem of our own over GDBus, with the menu
// as a com.canonical.dbusmenu, serves KDE Plasma, Xfce, Cinnamon, MATE and GNOME with the AppIndicator
// extension; app-indicator libraries are not used because their hosts drop the left click (Activate) and
// the tooltip. Where no StatusNotifierWatcher is on the session bus (or there is no bus), GTK's
// GtkStatusIcon puts the same icon into an XEmbed system tray. The icon follows watchers as they come
// and go, so a panel restart or a tray started later finds it again.

#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"
#include "webview_shell/gtk/tray/dbusmenu_server.h"
#include "webview_shell/gtk/tray/status_notifier_item.h"
#include "webview_shell/gtk/tray/xembed_icon.h"
#include "webview_shell/page_documents.h"
#include "webview_shell/tray_facility.h"

namespace quorvane::shell::gtk {

// Where a tray icon's menu comes from: its layout for hosts that draw it, the GTK menu to pop up where
// the icon draws it itself, and what a choice in either does.
class TrayMenuSource {
public:
    virtual ~TrayMenuSource() = default;
    virtual std::vector<DbusMenuNode> nodes() = 0;
    // Owned by the source and alive until the next call or the source goes; null for no menu.
    virtual GtkMenu* popup_menu() = 0;
    virtual void chosen(std::string_view key) = 0;
};

// What an icon shows and how it is reached, beyond TrayOptions.
struct TrayIconLook {
    std::string title;
    glib::RefPtr<GdkPixbuf> image; // for the XEmbed tray
    std::vector<Pixmap> pixmaps;   // for hosts of the item
    // A connection of its own to the session bus, so the icon is a bus name of its own that leaves
    // when the icon goes (watchers drop an item only when its name leaves the bus).
    bool own_connection = false;
};

// One tray icon: owns its StatusNotifierItem, dbusmenu and XEmbed icon, and shows the item while a
// watcher has taken it, the XEmbed icon otherwise.
class GtkTrayIcon final : public TrayIcon {
public:
    GtkTrayIcon(App& app, TrayOptions options, TrayIconLook look, std::shared_ptr<TrayMenuSource> menu);
    ~GtkTrayIcon() override;

    const std::string& id() const override { return m_options.id; }
    // The shell's own text, whatever a page shows over it.
    const std::string& tooltip() const override { return m_tooltip; }
    [[nodiscard]] Result<> set_tooltip(std::string_view text) override;

    // Connects to the session bus in the background; until it is known whether a watcher is there,
    // no icon shows.
    void start();

    // A page's text over the shell's own; nothing gives the shell's back.
    void set_page_tooltip(std::optional<std::string> text);
    const std::optional<std::string>& page_tooltip() const { return m_page_tooltip; }
    // Null gives the icon it was made with back.
    void set_image(glib::RefPtr<GdkPixbuf> image);
    void set_title(std::string_view title);
    const std::string& title() const { return m_look.title; }
    // Hidden, the icon leaves the bus (watchers drop it) and the XEmbed tray.
    void set_visible(bool visible);
    bool visible() const { return m_visible; }
    void set_menu(std::shared_ptr<TrayMenuSource> menu);
    // The menu's layout changed.
    void menu_changed();
    // The left click opens the menu instead of reporting the click.
    void set_menu_on_left_click(bool on);
    bool menu_on_left_click() const { return m_menu_on_left; }
    // Called when a host shows the menu.
    void on_menu_opened(std::function<void()> fn) { m_on_menu_opened = std::move(fn); }

private:
    void connected(GDBusConnection* bus);
    void on_bus(GDBusConnection* bus);
    void own_name();
    void watch_watchers();
    void register_with(const std::string& watcher);
    void update_backend();
    const std::string& shown_tooltip() const { return m_page_tooltip ? *m_page_tooltip : m_tooltip; }
    std::vector<DbusMenuNode> menu_nodes();
    GtkMenu* menu_to_pop_up();

    void defer_self(std::function<void()> fn);
    void menu_item_chosen(std::string item_id);
    void icon_event(const TrayIconEvent& event);
    void popup_menu_at(int x, int y);

    App& m_app;
    TrayOptions m_options;
    TrayIconLook m_look;
    std::string m_tooltip;
    std::optional<std::string> m_page_tooltip;
    glib::RefPtr<GdkPixbuf> m_image;
    std::shared_ptr<TrayMenuSource> m_menu;
    bool m_visible = true;
    bool m_menu_on_left = false;
    std::function<void()> m_on_menu_opened;
    int m_serial;
    glib::RefPtr<GCancellable> m_cancellable;
    glib::RefPtr<GDBusConnection> m_bus;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<DbusMenuServer> m_menu_server;
    std::unique_ptr<XEmbedIcon> m_xembed;
    std::vector<guint> m_watches;
    std::set<std::string> m_watchers;
    guint m_owner_id = 0;
    std::string m_service;
    std::set<std::string> m_registered;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The application's default window icon as a tray icon's look (no title).
Result<TrayIconLook> default_look();

// The images hosts take: the sizes of `image` they expect, scaled when it has none.
std::vector<Pixmap> tray_pixmaps(GdkPixbuf* image);

// A page icon's id → its document and handle.
using PageIconIds = std::map<std::string, std::pair<DocumentRef, uint32_t>, std::less<>>;

class GtkTrayFacility final : public TrayFacility {
public:
    std::string_view name() const override { return "tray"; }
    [[nodiscard]] Result<> attach(App& app) override;
    [[nodiscard]] Result<TrayIcon*> create_tray(App& app, TrayOptions options) override;
    TrayIcon* tray_by_id(std::string_view id) override;
    [[nodiscard]] Result<> set_launcher_count(uint32_t unread) override;
    // The pages' own icons ("tray.*").
    std::optional<CommandResult> invoke(App& app, Window& window, const Invocation& call) override;

private:
    std::string m_desktop_id;
    std::vector<std::unique_ptr<GtkTrayIcon>> m_icons;
    // The page icons there are now, for all documents, so no two share an id.
    std::shared_ptr<PageIconIds> m_page_ids = std::make_shared<PageIconIds>();
    // Each document's handle of the shell's own icon, once it has looked it up.
    std::map<DocumentRef, uint32_t> m_main_refs;
    uint64_t m_last_page_icon = 0;
};

} // namespace quorvane::shell::gtk
