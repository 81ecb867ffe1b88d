#pragma once

// The steps the shell's zoom keys move the page through, 50 % to 300 %, and what it remembers of them per
// server origin.

#include <array>
#include <optional>

namespace quorvane::shell {

inline constexpr std::array<double, 13> kZoomSteps{0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                   1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

// The next step above or below `level` (a level between steps goes to the nearest one in that
// direction); the ends stay where they are.
double zoom_in(double level);
double zoom_out(double level);
// A remembered level, if it is a number within 50 %–300 %.
std::optional<double> valid_zoom(double level);

} // namespace quorvane::shell
