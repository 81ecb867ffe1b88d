#pragma once

#include "webview_shell/builder.h"

namespace quorvane::app {

// Closing the main window hides it: the shell, its engine and its pages carry on.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

// At the final exit, stops the engine child this shell started (if any).
void on_run_event(shell::App& app, shell::RunEvent event);

// A second start of the shell brings the main window forward; its arguments are not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

} // namespace quorvane::app
