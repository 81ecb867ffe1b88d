#pragma once

// What the executable settles before it loads the layers, and hands to them. The executable links no
// toolkit: it takes the override key out of the environment, materialises the configuration and claims
// the single instance; a later start hands over there and ends. Only the first start loads the frame
// layer (GTK) and, through it, the window layer (WebKit and the rest of the shell), both modules beside
// the executable, and runs them with this.

#include <memory>
#include <optional>
#include <string>

#include "app/layers.h"
#include "config/build_settings.h"
#include "platform/secret_string.h"
#include "webview_shell/context.h"
#include "webview_shell/gtk/instance/instance.h"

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

// The layers a first start loads (load_layer), as files relative to the executable's folder with the
// function the loader calls in each. The frame layer (GTK only) opens
// the display and shows the main window with the boot page's first frame, then loads the window layer
// (WebKit and the rest of the shell) while that frame is on screen: WebKit's libraries take longer to
// load than all of GTK, and nobody should wait for them before seeing the window.
inline constexpr const char* kFrameLayerFile = "lib/libquorvane-frame.so";
inline constexpr const char* kFrameLayerEntry = "quorvane_show_first_frame";
inline constexpr const char* kWindowLayerFile = "lib/libquorvane-shell.so";
inline constexpr const char* kWindowLayerEntry = "quorvane_run_shell";

} // namespace quorvane::app
