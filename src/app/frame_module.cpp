// The frame layer: the first thing a first start loads once it has claimed its place. It opens the
// display and shows the main window with the boot page's first frame, then loads the window layer
// beside it while the frame is on screen, and runs that (launch.h). GTK only: nothing here may need
// WebKit, or loading this would load WebKit before the window is up.

#include <optional>
#include <string>
#include <thread>

#include "app/launch.h"
#include "app/main_window.h"
#include "webview_shell/gtk/first_frame/first_frame.h"

extern "C" __attribute__((visibility("default"))) [[noreturn]] void
quorvane_show_first_frame(quorvane::app::Launch* launch) {
    using namespace quorvane;
    shell::gtk::ClaimedInstance& instance = *launch->instance;
    shell::gtk::open_display(launch->context, instance.without_gl.get());
    const shell::WindowOptions options = app::main_window_options(launch->context);
    if (options.boot_frame)
        instance.first_window =
            glib::RefPtr<GObject>::adopt(G_OBJECT(shell::gtk::show_boot_window(options, launch->context)));

    // Loading WebKit's libraries takes a tenth of a second or more; the window stays answering meanwhile.
    // The load runs on a thread of its own while the main loop runs (this is its outermost run: no loop
    // runs yet), and the loader's reply on the main thread ends that run.
    std::optional<Result<app::LayerEntry>> window_layer;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread loader([&window_layer, loop] {
        window_layer = app::load_layer(app::kWindowLayerFile, app::kWindowLayerEntry);
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop);
    });
    g_main_loop_run(loop);
    loader.join();
    g_main_loop_unref(loop);
    if (!*window_layer)
        app::end_without_layer(window_layer->error().message);
    (**window_layer)(launch);
    app::end_without_layer(std::string(app::kWindowLayerFile) + " returned"); // it ends the process itself
}
