#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Opens http:, https:, mailto: and tel: addresses with the desktop's default handler ("shell.open"),
// and sends every link a page opens in a new window there instead of into a second window.
std::unique_ptr<Facility> make_shell_open_facility();

} // namespace quorvane::shell
