// The frame layer: the first thing a first start loads once it has claimed its place. It opens the
// display and shows the main window with the boot page's first frame, then loads the window layer
// beside it while the frame is on screen, and runs that (launch.h). GTK only: nothing here may need
// WebKit, or loading this would load WebKit before the window is up.

#include <string>

#include "app/launch.h"
#include "app/main_window.h"
#include "webview_shell/gtk/first_frame.h"

extern "C" __attribute__((visibility("default"))) [[noreturn]] void
quorvane_show_first_frame(quorvane::app::Launch* launch) {
    using namespace quorvane;
    shell::gtk::ClaimedInstance& instance = *launch->instance;
    shell::gtk::open_display(launch->context, instance.without_gl.get());
    const shell::WindowOptions options = app::main_window_options(launch->context);
    if (options.boot_frame)
        instance.first_window =
            shell::gtk::GObjectPtr<GObject>(G_OBJECT(shell::gtk::show_boot_window(options, launch->context)));

    const std::string path = app::layer_path(app::kWindowLayerFile);
    std::string error;
    auto entry = reinterpret_cast<app::LayerEntry>(
        shell::gtk::load_entry_serving_events(path, app::kWindowLayerEntry, error));
    if (!entry)
        app::end_without_layer(error);
    entry(launch);
    app::end_without_layer(path + " returned"); // the window layer ends the process itself
}
