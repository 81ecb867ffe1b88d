#pragma once

#include <functional>
#include <memory>

#include "app/shell_update_world.h"
#include "webview_shell/facility.h"

namespace quorvane::update {

using MakeUpdateWorld = std::function<std::unique_ptr<UpdateCycleWorld>(shell::App&)>;

// The updater for pages ("updater.check", "updater.download", "updater.install",
// "updater.download_and_install"), with the same updater, engine stop, relaunch and log as the update
// cycle. A check answers {version, notes, date} of a newer build, or null; download keeps the verified
// package for a later install (checking first when nothing was checked yet); install ends the process
// once the new installation is in place. The network and the disk are used off the main thread, which
// keeps serving the window meanwhile. One updater operation runs at a time (the background cycle's
// included): a call while one runs is answered at once with kOperationRunning.
std::unique_ptr<shell::Facility> make_updater_facility(MakeUpdateWorld make_world = make_shell_update_world);

} // namespace quorvane::update
