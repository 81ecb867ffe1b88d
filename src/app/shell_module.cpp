// The window layer: the shell with GTK and WebKit, built as a module that the frame layer loads in a
// first start only (launch.h). This is its one entry.

#include "app/app.h"

namespace quorvane::config {
namespace {

BuildSettings g_handed_settings;

} // namespace

// The settings of the executable that loaded this module: each executable carries its own.
const BuildSettings& build_settings() {
    return g_handed_settings;
}

} // namespace quorvane::config

extern "C" __attribute__((visibility("default"))) [[noreturn]] void
quorvane_run_shell(quorvane::app::Launch* launch) {
    quorvane::config::g_handed_settings = launch->build_settings;
    quorvane::app::run(std::move(*launch));
}
