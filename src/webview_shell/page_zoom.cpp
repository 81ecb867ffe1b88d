#include "webview_shell/page_zoom.h"

#include <cmath>

namespace quorvane::shell {
namespace {
// Levels that differ by less than this are the same step (a level read back as 1.1000000001).
constexpr double kSame = 0.005;
} // namespace

double zoom_in(double level) {
    for (double step : kZoomSteps)
        if (step > level + kSame)
            return step;
    return kZoomSteps.back();
}

double zoom_out(double level) {
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it)
        if (*it < level - kSame)
            return *it;
    return kZoomSteps.front();
}

std::optional<double> valid_zoom(double level) {
    if (!std::isfinite(level) || level < kZoomSteps.front() - kSame || level > kZoomSteps.back() + kSame)
        return std::nullopt;
    return level;
}

} // namespace quorvane::shell
