#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvane::shell {

class App;

// One plain entry of a tray icon's menu: what is shown, and the id its handler is called with.
struct TrayMenuItem {
    std::string id;
    std::string label;
};

// A pointer event on a tray icon, as the desktop reports it.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { NoButton, Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::NoButton;
    ButtonState state = ButtonState::Up;
    int x = 0, y = 0;
};

struct TrayOptions {
    std::string id;
    std::string tooltip;
    // Items of the context menu, in order; the menu opens when the right button is released.
    std::vector<TrayMenuItem> menu;
    std::function<void(App&, std::string_view item_id)> on_menu_event;
    std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

// An icon in the desktop's notification area. Its image is the application's default window icon.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    virtual const std::string& tooltip() const = 0;
    [[nodiscard]] virtual Result<> set_tooltip(std::string_view text) = 0;
};

// Creates tray icons and finds them again by id. The icons live until the application ends.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Fails when the icon or its menu cannot be made. A desktop that has no notification area at all is
    // not a failure: the icon then simply has nowhere to show, and appears once a tray comes up.
    [[nodiscard]] virtual Result<TrayIcon*> create_tray(App& app, TrayOptions options) = 0;
    virtual TrayIcon* tray_by_id(std::string_view id) = 0;
    // Shows `unread` on the application's launcher icon where the dock or task bar shows counts (none
    // when it is 0); elsewhere nobody listens and nothing shows. Needs no tray icon.
    [[nodiscard]] virtual Result<> set_launcher_count(uint32_t unread) = 0;
};

} // namespace quorvane::shell
