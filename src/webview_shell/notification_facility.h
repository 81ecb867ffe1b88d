#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Desktop notifications over org.freedesktop.Notifications ("notification.*"); the page's standard
// Notification interface is mapped onto them in admitted pages.
std::unique_ptr<Facility> make_notification_facility();

} // namespace quorvane::shell
