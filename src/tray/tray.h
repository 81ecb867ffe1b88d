#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "webview_shell/commands.h"
#include "webview_shell/shell_app.h"
#include "webview_shell/tray_host.h"

namespace quorvane::tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kInitialTooltip = "Quorvane";

// The context menu, in the order shown.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMenu = {{
    {"open", "Open Quorvane"},
    {"critical", "Critical mail"},
    {"compose", "New message"},
    {"sync", "Sync all accounts"},
    {"quit", "Quit"},
}};

// The main window as the tray sees it, handed over by the application: the label it is found by and
// what brings it back. The tray needs nothing else of the application.
struct MainWindow {
    std::string label;
    std::function<void(shell::App&)> show;
};

// The tray icon with id "main", its menu and its two handlers.
shell::TrayOptions tray_options(MainWindow main_window);

// Builds the tray icon; an error means it or its menu could not be made.
[[nodiscard]] Result<> build_tray(shell::App& app, shell::TrayHost& host, MainWindow main_window);

// What choosing a menu item does; unknown ids do nothing.
void on_menu_event(shell::App& app, const MainWindow& main_window, std::string_view item_id);

// A left-button release over the icon brings the window back; every other pointer event is the tray's
// own business (the right button opens the menu there).
void on_icon_event(shell::App& app, const MainWindow& main_window, const shell::TrayIconEvent& event);

// The unread summary shown as the icon's tooltip.
std::string badge_tooltip(uint32_t unread, uint32_t action_required);

// The page's `set_badge` command: both counts are checked (`unread` first) before anything changes;
// then the tooltip (when there is a tray icon) and the launcher's unread count follow.
shell::CommandResult set_badge(shell::TrayHost& host, const nlohmann::json& args);

} // namespace quorvane::tray
