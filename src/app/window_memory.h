#pragma once

// What the shell remembers of its main window between runs, in its own state store (never the settings
// store pages can write): the window's geometry, and the zoom level chosen for each server origin.

#include <memory>
#include <optional>
#include <string_view>

#include "settings/settings_store.h"
#include "webview_shell/shell_app.h"
#include "webview_shell/window.h"

namespace quorvane::app {

inline constexpr std::string_view kWindowGeometryKey = "window";
inline constexpr std::string_view kZoomKey = "zoom";

// The geometry kept at the last run; none when there is none or what is there is unusable (which is
// then left for the next save to replace).
std::optional<shell::SavedGeometry> kept_geometry(settings::SettingsStore& state);

// Makes the window's options keep its geometry and zoom levels in `state`, written on a worker.
void remember_window(shell::App& app, std::shared_ptr<settings::SettingsStore> state,
                     shell::WindowOptions& options);

} // namespace quorvane::app
