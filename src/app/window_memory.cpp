/*
 * Connects the window's geometry and zoom callbacks to a settings store. Changes go into the store
 * in memory first and are then saved on a worker, while reads check the shape of what was kept and
 * fall back to no value. The callbacks share ownership of the store but refer to the app, which
 * must outlive them.
 */
#include "app/window_memory.h"

#include "base/log.h"
#include "base/worker_pool.h"
#include "webview_shell/page_zoom.h"

namespace quorvane::app {
namespace {

// The store is written off the UI thread; a failed write leaves the values in memory for the next one.
void save_later(shell::App& app, std::shared_ptr<settings::SettingsStore> state) {
    // The task holds its own reference, so the store lives until the write is done.
    app.workers().post([state = std::move(state)] {
        if (auto saved = state->save(); !saved)
            log::warning(log::kApp, "window state not kept: " + saved.error().message);
    });
}

} // namespace

std::optional<shell::SavedGeometry> kept_geometry(settings::SettingsStore& state) {
    const auto value = state.get(kWindowGeometryKey);
    if (!value)
        return std::nullopt;
    auto geometry = shell::geometry_from_json(*value);
    if (!geometry) {
        log::warning(log::kApp, "kept window geometry ignored: " + geometry.error().message);
        return std::nullopt;
    }
    return *geometry;
}

void remember_window(shell::App& app, std::shared_ptr<settings::SettingsStore> state,
                     shell::WindowOptions& options) {
    options.on_geometry_changed = [&app, state](const shell::SavedGeometry& geometry) {
        const nlohmann::json value = shell::to_json(geometry);
        // A report of unchanged geometry costs no disk write.
        if (state->get(kWindowGeometryKey) == value)
            return;
        state->set(std::string(kWindowGeometryKey), value);
        save_later(app, state);
    };
    options.zoom_for_origin = [state](const std::string& origin) -> std::optional<double> {
        const auto levels = state->get(kZoomKey);
        if (!levels || !levels->is_object())
            return std::nullopt;
        const auto it = levels->find(origin);
        if (it == levels->end() || !it->is_number())
            return std::nullopt;
        return shell::valid_zoom(it->get<double>());
    };
    options.on_zoom_changed = [&app, state](const std::string& origin, double level) {
        // All origins share one object, so it is read, changed and put back whole. With A at 1.5,
        // setting B to 1.25 keeps both; setting A to 1.0 then leaves only B.
        auto levels = state->get(kZoomKey).value_or(nlohmann::json::object());
        // Erasing or indexing by key throws on JSON that is not an object, so an unusable value is
        // replaced.
        if (!levels.is_object())
            levels = nlohmann::json::object();
        // 100 % is what every origin has without a kept level.
        if (level == 1.0)
            levels.erase(origin);
        else
            levels[origin] = level;
        state->set(std::string(kZoomKey), std::move(levels));
        save_later(app, state);
    };
}

} // namespace quorvane::app
