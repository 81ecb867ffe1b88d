#pragma once

#include <memory>

#include "settings/settings_store.h"
#include "webview_shell/facility.h"

namespace quorvane::shell {

// Settings store for pages ("store.*"), on the same store the application itself uses.
std::unique_ptr<Facility> make_settings_store_facility(std::shared_ptr<settings::SettingsStore> store);

} // namespace quorvane::shell
