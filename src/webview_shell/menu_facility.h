#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Menus that pages make ("menu.*"), shown as GTK menus: popups in the window and the window's menu bar.
// Page tray icons show them too (the tray facility), as the same menus.
std::unique_ptr<Facility> make_menu_facility();

} // namespace quorvane::shell
