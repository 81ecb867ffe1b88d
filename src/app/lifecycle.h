#pragma once

#include "webview_shell/builder.h"

namespace quorvane::app {

// Closing the main window hides it: the shell, its engine and its pages carry on.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

// At the final exit, stops the engine child this shell started (if any).
void on_run_event(shell::App& app, shell::RunEvent event);

// A later start of the shell (its program name, then what it handed over: start_request.h) asks the
// shell to quit, or brings the main window forward, with a `mailto:` address for the engine's page when
// it gives one. Arguments that are refused change nothing but bring the window forward.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Tells the engine's page in the main window that the user asked to write to `address` (the window
// event `quorvane:mailto`), once that page can hear it; held until the main window is there.
void write_to(shell::App& app, const std::string& address);
// The main window has been created: what write_to held for it goes to it now.
void main_window_created(shell::App& app, shell::Window& window);

} // namespace quorvane::app
