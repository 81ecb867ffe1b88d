/*
 * Connects window, exit and later-start events to the main window and the engine. An address to
 * write to goes straight to the main window when there is one; otherwise it waits in a list the
 * application holds, which main_window_created empties into the new window.
 */
#include "app/lifecycle.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/main_window.h"
#include "app/start_request.h"
#include "base/log.h"
#include "engine/launcher.h"

namespace quorvane::app {
namespace {

// Addresses to write to that came before the main window was there (a start's own, or one handed over
// while the shell was still starting).
struct HeldMailto {
    std::vector<std::string> addresses;
};

std::shared_ptr<HeldMailto> held_mailto(shell::App& app) {
    // Runs on each call, so it relies on manage keeping a list that is already there: a
    // replacement would lose the addresses held so far.
    app.manage(std::make_shared<HeldMailto>());
    return app.try_state<HeldMailto>();
}

} // namespace

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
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

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
    // Drops the program's name; min keeps an empty args from being read past its end. {"shell",
    // "--quit"} becomes {"--quit"}.
    const std::vector<std::string> handed(args.begin() + std::min<size_t>(args.size(), 1), args.end());
    auto request = read_start_request(handed);
    if (!request)
        log::warning(log::kApp, "a later start: " + request.error().message);
    if (request && request->quit) {
        app.exit(0);
        return;
    }
    show_main_window(app);
    if (request && request->mailto)
        write_to(app, *request->mailto);
}

void write_to(shell::App& app, const std::string& address) {
    if (shell::Window* window = app.get_window(kMainWindowLabel)) {
        (void)window->eval_in_server_page(mailto_event_script(address));
        return;
    }
    held_mailto(app)->addresses.push_back(address);
}

void main_window_created(shell::App& app, shell::Window& window) {
    // The held list is emptied before the first script is sent, so a second call does not deliver
    // an address again.
    for (const std::string& address : std::exchange(held_mailto(app)->addresses, {}))
        (void)window.eval_in_server_page(mailto_event_script(address));
}

} // namespace quorvane::app
