/*
 * Converts a remembered window geometry to and from JSON and fits it to the monitors present when
 * the window opens. Reading is strict: one bad member refuses the whole value, so a geometry that
 * was read back has a positive size and numbers small enough to add as int. Fitting is a pure
 * calculation on rectangles: the work area is chosen first, the size is limited to it, and the
 * position comes last because its bounds depend on the final size.
 */
#include "webview_shell/window_geometry.h"

#include <algorithm>

namespace quorvane::shell {
namespace {

// Shared area in square pixels, 0 when the rectangles are apart or just touch. Spans 0 to 100 and
// 80 to 200 share a width of 20. The 64-bit type keeps the product from overflowing an int.
long long overlap(const Rect& a, const Rect& b) {
    const long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max<long long>(a.x, b.x);
    const long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max<long long>(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// The integer member `key`, if it is one that fits an int.
std::optional<int> whole(const nlohmann::json& value, const char* key) {
    const auto it = value.find(key);
    // A number written as 800.0 counts as floating point and is refused here.
    if (it == value.end() || !it->is_number_integer())
        return std::nullopt;
    const auto n = it->get<long long>();
    // A bound far below the int limit, so that sums such as x + width also fit an int.
    if (n < -1'000'000 || n > 1'000'000)
        return std::nullopt;
    return static_cast<int>(n);
}

} // namespace

nlohmann::json to_json(const SavedGeometry& geometry) {
    nlohmann::json value{
        {"width", geometry.width}, {"height", geometry.height}, {"maximized", geometry.maximized}};
    // Both coordinates are written or neither, which is what geometry_from_json accepts.
    if (geometry.position) {
        value["x"] = geometry.position->x;
        value["y"] = geometry.position->y;
    }
    return value;
}

Result<SavedGeometry> geometry_from_json(const nlohmann::json& value) {
    if (!value.is_object())
        return make_error("window geometry is not an object");
    SavedGeometry geometry;
    const auto width = whole(value, "width");
    const auto height = whole(value, "height");
    if (!width || !height || *width <= 0 || *height <= 0)
        return make_error("window geometry has no positive width and height");
    geometry.width = *width;
    geometry.height = *height;
    // Asked separately so that one coordinate alone, as in {"x": 10}, is an error and not a
    // missing position.
    const bool has_x = value.contains("x"), has_y = value.contains("y");
    if (has_x || has_y) {
        const auto x = whole(value, "x");
        const auto y = whole(value, "y");
        if (!x || !y)
            return make_error("window geometry has a partial or non-integer position");
        geometry.position = Point{*x, *y};
    }
    if (const auto it = value.find("maximized"); it != value.end()) {
        if (!it->is_boolean())
            return make_error("window geometry's maximized is not a boolean");
        geometry.maximized = it->get<bool>();
    }
    return geometry;
}

Placement place_window(const std::optional<SavedGeometry>& saved, const std::vector<Rect>& work_areas,
                       int default_width, int default_height, int min_width, int min_height) {
    if (!saved)
        return Placement{default_width, default_height, std::nullopt, false};
    Placement placement{std::max(saved->width, min_width), std::max(saved->height, min_height), std::nullopt,
                        saved->maximized};
    if (work_areas.empty())
        return placement;

    // The monitor the window was on: the one it overlapped most, else the primary one.
    const Rect* area = &work_areas.front();
    bool on_screen = false;
    if (saved->position) {
        const Rect was{saved->position->x, saved->position->y, saved->width, saved->height};
        // Starting at 0 with a strict comparison means that a touching monitor does not count and
        // that a tie goes to the earlier one.
        long long best = 0;
        for (const Rect& candidate : work_areas) {
            if (const long long shared = overlap(was, candidate); shared > best) {
                best = shared;
                area = &candidate;
                on_screen = true;
            }
        }
    }
    // Never larger than the work area; the minimum holds even on a smaller one.
    placement.width = std::max(std::min(saved->width, area->width), min_width);
    // A saved height of 1200 on a 1040 area gives 1040; with a 500 area and a minimum of 600 it
    // gives 600.
    placement.height = std::max(std::min(saved->height, area->height), min_height);
    if (saved->position && on_screen) {
        // Pulled back inside the work area, its top-left corner first where it cannot fit.
        const int x = std::clamp(saved->position->x, area->x,
                                 std::max(area->x, area->x + area->width - placement.width));
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. In an area from 0 to 1040, a height of 800 turns a saved y of 500 into 240.
        const int y = std::clamp(saved->position->y, area->y,
                                 std::max(area->y, area->y + area->height - placement.height));
        placement.position = Point{x, y};
    } else if (saved->position) {
        // Off every monitor now (one was unplugged): centred on the primary one.
        placement.position = Point{area->x + std::max(0, (area->width - placement.width) / 2),
                                   area->y + std::max(0, (area->height - placement.height) / 2)};
    }
    return placement;
}

} // namespace quorvane::shell
