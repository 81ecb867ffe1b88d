#pragma once

// What the executable settles before it loads the window layer, and hands to it. The executable links
// no toolkit: it takes the override key out of the environment, materialises the configuration and
// claims the single instance; a later start hands over there and ends. Only the first start loads the
// window layer (GTK, WebKit and the rest of the shell, a module beside the executable) and runs it
// with this.

#include <memory>
#include <optional>

#include "config/build_settings.h"
#include "platform/secret_string.h"
#include "webview_shell/context.h"
#include "webview_shell/gtk/instance.h"

namespace quorvane::app {

struct Launch {
    // The master key given in the environment at start, if any.
    std::optional<platform::SecretString> override_key;
    shell::Context context;
    // The executable's own build settings (version, updater endpoint and key): each executable carries
    // its own, and the window layer is the same for all of them.
    config::BuildSettings build_settings;
    std::unique_ptr<shell::gtk::ClaimedInstance> instance;
};

// The window layer's file, relative to the executable's folder, and the function the executable calls
// in it. The function runs the shell until it exits; the process ends inside.
inline constexpr const char* kWindowLayerFile = "lib/libquorvane-shell.so";
inline constexpr const char* kWindowLayerEntry = "quorvane_run_shell";
using WindowLayerEntry = void (*)(Launch*);

} // namespace quorvane::app
