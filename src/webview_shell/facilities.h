#pragma once

#include <memory>

#include "webview_shell/facility.h"
#include "webview_shell/settings_store.h"
#include "webview_shell/tray.h"

namespace quorvane::shell {

// Settings store for pages ("store.*"), on the same store the application itself uses.
std::unique_ptr<Facility> make_settings_store_facility(std::shared_ptr<SettingsStore> store);

// Opens http:, https:, mailto: and tel: addresses with the desktop's default handler ("shell.open"),
// and sends every link a page opens in a new window there instead of into a second window.
std::unique_ptr<Facility> make_shell_open_facility();

// Desktop notifications over org.freedesktop.Notifications ("notification.*"); the page's standard
// Notification interface is mapped onto them in admitted pages.
std::unique_ptr<Facility> make_notification_facility();

// Window and application operations for pages ("window.*", "app.*"), acting on the calling window.
std::unique_ptr<Facility> make_window_facility();

// The notification-area icon: a StatusNotifierItem with a dbusmenu when a StatusNotifierWatcher is on
// the session bus, an XEmbed system-tray icon otherwise, moving between the two as watchers come and go.
class TrayFacility : public Facility, public TrayHost {};
std::unique_ptr<TrayFacility> make_tray_facility();

// Whether an address may be handed to the desktop's default handler: http, https, mailto and tel only,
// so a page can neither open local files nor start programs through a handler.
bool is_openable_address(std::string_view address);

} // namespace quorvane::shell
