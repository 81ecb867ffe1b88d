#include "tray/tray.h"

#include "app/main_window.h"

namespace quorvane::tray {
namespace {

// Looks the main window up afresh, since showing it may have run the loop, and runs `script` in it.
// The page's answer is never read and a failure changes nothing for the user, so it is dropped.
void eval_in_main_window(shell::App& app, std::string_view script) {
    if (shell::Window* window = app.get_window(app::kMainWindowLabel))
        (void)window->eval(script);
}

} // namespace

shell::TrayOptions tray_options() {
    shell::TrayOptions options;
    options.id = std::string(kTrayId);
    options.tooltip = std::string(kInitialTooltip);
    for (const auto& [id, label] : kMenu)
        options.menu.push_back({std::string(id), std::string(label)});
    options.on_menu_event = on_menu_event;
    options.on_icon_event = on_icon_event;
    return options;
}

[[nodiscard]] Result<> build_tray(shell::App& app, shell::TrayHost& host) {
    TRY(host.create_tray(app, tray_options()));
    return {};
}

void on_menu_event(shell::App& app, std::string_view item_id) {
    if (item_id == "open") {
        app::show_main_window(app);
    } else if (item_id == "critical") {
        app::show_main_window(app);
        eval_in_main_window(app, kViewScript);
    } else if (item_id == "compose") {
        app::show_main_window(app);
        eval_in_main_window(app, kComposeScript);
    } else if (item_id == "sync") {
        // Syncing is background work: the window stays as it is.
        eval_in_main_window(app, kSyncScript);
    } else if (item_id == "quit") {
        // The regular exit path, so the engine this shell started is stopped on the way out.
        app.exit(0);
    }
}

void on_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
    using Event = shell::TrayIconEvent;
    if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
        event.state == Event::ButtonState::Up)
        app::show_main_window(app);
}

std::string badge_tooltip(uint32_t unread, uint32_t action_required) {
    if (action_required >= 1)
        return "Quorvane \u2014 " + std::to_string(unread) + " unread \u00b7 " +
               std::to_string(action_required) + " need action";
    if (unread >= 1)
        return "Quorvane \u2014 " + std::to_string(unread) + " unread";
    return "Quorvane \u2014 all clear";
}

shell::CommandResult set_badge(shell::TrayHost& host, const nlohmann::json& args) {
    const uint32_t unread = TRY(shell::u32_arg(args, "unread"));
    const uint32_t action_required = TRY(shell::u32_arg(args, "actionRequired"));
    const std::string text = badge_tooltip(unread, action_required);
    if (shell::TrayIcon* icon = host.tray_by_id(kTrayId))
        TRY(icon->set_tooltip(text));
    // The launcher shows the count also where there is no tray (stock GNOME with Dash to Dock).
    TRY(host.set_launcher_count(unread));
    return nlohmann::json(nullptr);
}

} // namespace quorvane::tray
