#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Desktop notifications over org.freedesktop.Notifications ("notification.*": notify, batches, channels,
// button sets, cancel and the active list); the page's standard Notification interface is mapped onto
// them in admitted pages. Clicking one brings back the window of the page that showed it, and that page
// hears `quorvane:notification-clicked` with the notification's tag (a standard Notification also gets
// its own click event). Clicks, buttons and closes reach the listeners of the document that showed the
// notification as `notification.clicked`, `notification.action` and `notification.closed`; when the
// document goes its notifications stay on screen, but no later document hears of them.
std::unique_ptr<Facility> make_notification_facility();

} // namespace quorvane::shell
