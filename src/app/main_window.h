#pragma once

#include <string>
#include <string_view>

#include "webview_shell/app.h"

namespace quorvane::app {

inline constexpr std::string_view kMainWindowLabel = "main";

// The main window's attributes and its web view's download and permission policies, opening on `url`.
shell::WindowOptions main_window_options(std::string url);
// The main window's options for the application's start page, with the shell's boot frame when that
// page is the embedded boot page.
shell::WindowOptions main_window_options(const shell::Context& context);

// Creates the main window on the application's first page.
[[nodiscard]] Result<shell::Window*> create_main_window(shell::App& app);

// Shows, un-minimises and focuses the main window when there is one; each step's failure is ignored and
// does not stop the next.
void show_main_window(shell::App& app);

// The script that tells the page a download has finished: the event `quorvane:downloaded` with the
// file's name (its last path component, "" when there is none) and its whole path, compact JSON, text
// that is not valid UTF-8 replaced.
std::string download_finished_script(std::string_view path_bytes);

} // namespace quorvane::app
