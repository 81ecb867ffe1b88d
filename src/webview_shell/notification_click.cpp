/*
 * Builds the event script as text, with the tag written as a JSON string so quotes in it stay
 * data.
 */
#include "webview_shell/notification_click.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace quorvane::shell {

std::string notification_clicked_script(std::string_view tag) {
    // dump() throws on invalid UTF-8, so the tag is converted first.
    return "window.dispatchEvent(new CustomEvent('quorvane:notification-clicked',{detail:" +
           nlohmann::json(text::to_valid_utf8(tag)).dump() + "}))";
}

} // namespace quorvane::shell
