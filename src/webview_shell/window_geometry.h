#pragma once

// Where a window opens: what the shell remembers of its last size, position and maximised state, and
// how that is fitted to the monitors there are now. No toolkit here, so the fitting is tested as a table.

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/result.h"

namespace quorvane::shell {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The window's size when not maximised (inner size, logical pixels), its outer position where the
// display server tells an application (X11; never on Wayland) and whether it was maximised.
struct SavedGeometry {
    int width = 0, height = 0;
    std::optional<Point> position;
    bool maximized = false;
    bool operator==(const SavedGeometry&) const = default;
};

nlohmann::json to_json(const SavedGeometry& geometry);
// Refuses anything but an object with positive whole width and height, whole x and y given together
// (or neither) and a boolean maximized (absent is false).
[[nodiscard]] Result<SavedGeometry> geometry_from_json(const nlohmann::json& value);

// Where and how large the window opens. No position: centred, as the toolkit places it.
struct Placement {
    int width = 0, height = 0;
    std::optional<Point> position;
    bool maximized = false;
    bool operator==(const Placement&) const = default;
};

// Fits the remembered geometry to the work areas of the monitors there are now (the first is the
// primary one): the window goes to the monitor it overlapped most (the primary one, centred, when it
// overlaps none), never larger than that monitor's work area nor reaching past it, and never smaller
// than the minimum. Nothing remembered: the default size, centred. No monitors known: the remembered size
// within the minimum, centred.
Placement place_window(const std::optional<SavedGeometry>& saved, const std::vector<Rect>& work_areas,
                       int default_width, int default_height, int min_width, int min_height);

} // namespace quorvane::shell
