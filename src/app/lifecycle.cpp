/*
 * Keeps the shell running behind a hidden main window, which a second start shows again, and stops
 * the engine at the final exit.
 */
#include "app/lifecycle.h"

#include "app/main_window.h"
#include "engine/launcher.h"

namespace quorvane::app {

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
    // Other windows leave here with the event untouched.
    if (event.kind != shell::WindowEvent::Kind::CloseRequested || window.label() != kMainWindowLabel)
        return;
    (void)window.hide();
    event.prevent_close();
}

void on_run_event(shell::App& app, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit)
        return;
    (void)engine::stop_engine(app.try_state<engine::EngineMutex>().get());
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

} // namespace quorvane::app
