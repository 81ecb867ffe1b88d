#pragma once

// What the page that showed a desktop notification hears when the user clicks it.

#include <string>
#include <string_view>

namespace quorvane::shell {

// The window event `quorvane:notification-clicked`, with the notification's tag ("" when it has none)
// as its detail.
std::string notification_clicked_script(std::string_view tag);

} // namespace quorvane::shell
