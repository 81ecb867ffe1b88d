#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Window, web view and application operations for pages ("window.*", "webview.*", "app.*"), acting on
// the calling window.
std::unique_ptr<Facility> make_window_facility();

} // namespace quorvane::shell
