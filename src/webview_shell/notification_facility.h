#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Desktop notifications over org.freedesktop.Notifications ("notification.*"); the page's standard
// Notification interface is mapped onto them in admitted pages. Clicking one brings back the window of
// the page that showed it, and that page hears `quorvane:notification-clicked` with the notification's
// tag (a standard Notification also gets its own click event).
std::unique_ptr<Facility> make_notification_facility();

} // namespace quorvane::shell
