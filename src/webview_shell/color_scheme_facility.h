#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Follows the desktop's light or dark preference while the shell runs, so that the shell's own widgets
// and every page it shows (the boot page and the engine's, through `prefers-color-scheme`) match it.
std::unique_ptr<Facility> make_color_scheme_facility();

} // namespace quorvane::shell
