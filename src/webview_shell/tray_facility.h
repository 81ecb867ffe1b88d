#pragma once

#include <memory>

#include "webview_shell/facility.h"
#include "webview_shell/tray_host.h"

namespace quorvane::shell {

// The notification-area icon: a StatusNotifierItem with a dbusmenu when a StatusNotifierWatcher is on
// the session bus, an XEmbed system-tray icon otherwise, moving between the two as watchers come and go.
class TrayFacility : public Facility, public TrayHost {};
std::unique_ptr<TrayFacility> make_tray_facility();

} // namespace quorvane::shell
