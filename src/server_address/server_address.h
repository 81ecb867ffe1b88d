#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"
#include "settings/settings_store.h"
#include "webview_shell/window.h"

namespace quorvane::server_address {

inline constexpr std::string_view kOverrideVariable = "QUORVANE_URL";
inline constexpr std::string_view kStoreKey = "serverUrl";

inline constexpr std::string_view kSchemeMessage = "URL must start with http:// or https://";
inline constexpr std::string_view kInvalidUrlMessage = "invalid URL";

// The server address in effect: QUORVANE_URL exactly as read when it is valid UTF-8 and not blank; else
// the stored "serverUrl" exactly as stored when it is a string that set_server_url would take (its
// scheme check and URL parse pass); else the default. A refused stored value stays in the file.
// Never fails: every problem falls through to the next source.
std::string resolve_server_url(const platform::Environment& env, settings::SettingsStore& store);

// The `get_server_url` command: the resolved address.
std::string get_server_url(const platform::Environment& env, settings::SettingsStore& store);

// The main window, where there is one; nullptr otherwise.
using MainWindowLookup = std::function<shell::Window*()>;

// The `set_server_url` command: stores the address (trimmed, trailing slashes removed) and saves it at
// once, then navigates the main window there. Errors carry the text the page shows.
[[nodiscard]] Result<> set_server_url(std::string_view url, settings::SettingsStore& store,
                                      const MainWindowLookup& main_window);

} // namespace quorvane::server_address
