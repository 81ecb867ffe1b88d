#include "tray/tray.h"

namespace quorvane::tray {
namespace {

// Looks the main window up afresh, since showing it may have run the loop, and raises the window event
// in it, for the page to act on. A failure changes nothing for the user, so it is dropped.
void raise_in_main_window(shell::App& app, const MainWindow& main_window, std::string_view event,
                          const std::optional<nlohmann::json>& detail = std::nullopt) {
    if (shell::Window* window = app.get_window(main_window.label))
        (void)window->dispatch_event(event, detail);
}

} // namespace

shell::TrayOptions tray_options(MainWindow main_window) {
    shell::TrayOptions options;
    options.id = std::string(kTrayId);
    options.tooltip = std::string(kInitialTooltip);
    for (const auto& [id, label] : kMenu)
        options.menu.push_back({std::string(id), std::string(label)});
    auto shared = std::make_shared<const MainWindow>(std::move(main_window));
    options.on_menu_event = [shared](shell::App& app, std::string_view item_id) {
        on_menu_event(app, *shared, item_id);
    };
    options.on_icon_event = [shared](shell::App& app, const shell::TrayIconEvent& event) {
        on_icon_event(app, *shared, event);
    };
    return options;
}

[[nodiscard]] Result<> build_tray(shell::App& app, shell::TrayHost& host, MainWindow main_window) {
    TRY(host.create_tray(app, tray_options(std::move(main_window))));
    return {};
}

void on_menu_event(shell::App& app, const MainWindow& main_window, std::string_view item_id) {
    if (item_id == "open") {
        main_window.show(app);
    } else if (item_id == "critical") {
        main_window.show(app);
        raise_in_main_window(app, main_window, "quorvane:view", "critical");
    } else if (item_id == "compose") {
        main_window.show(app);
        raise_in_main_window(app, main_window, "quorvane:compose");
    } else if (item_id == "sync") {
        // Syncing is background work: the window stays as it is.
        raise_in_main_window(app, main_window, "quorvane:sync");
    } else if (item_id == "quit") {
        // The regular exit path, so the engine this shell started is stopped on the way out.
        app.exit(0);
    }
}

void on_icon_event(shell::App& app, const MainWindow& main_window, const shell::TrayIconEvent& event) {
    using Event = shell::TrayIconEvent;
    if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
        event.state == Event::ButtonState::Up)
        main_window.show(app);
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
