#pragma once

#include <memory>

#include "update/update_cycle.h"
#include "webview_shell/shell_app.h"

namespace quorvane::update {

// The world of the running shell: the build-time updater settings, the engine held in the
// application's EngineMutex, the installation folder of the running executable and the updater log in
// the user's temporary folder.
// Main thread: it takes what it needs from the application (a copy of the context, the managed engine
// pieces) and may then be used on any thread.
std::unique_ptr<UpdateCycleWorld> make_shell_update_world(shell::App& app);

// What the startup sequence starts (main thread): the cycle in the world of the running shell, on one
// of the application's workers. The world takes what it needs from the application here, so the worker
// holds no reference to it.
void start_update_cycle(shell::App& app);

} // namespace quorvane::update
