#pragma once

#include <string_view>

#include "base/result.h"
#include "webview_shell/context.h"

namespace quorvane::config {

// Where the executable carries its embedded files (a GResource compiled in at build time).
inline constexpr std::string_view kPagesResourceRoot = "/app/quorvane/desktop/ui";
inline constexpr std::string_view kIconsResourceRoot = "/app/quorvane/desktop/icons";
inline constexpr std::string_view kPermissionsResource = "/app/quorvane/desktop/config/permissions.json";

// The build-time configuration: identity, where the first page comes from, the embedded pages and icons,
// and the permission set. Everything comes from the executable itself; nothing is read from disk.
// Fails only when the embedded permission set is missing or malformed, which a test catches at build time.
[[nodiscard]] Result<shell::Context> materialize_context();

} // namespace quorvane::config
