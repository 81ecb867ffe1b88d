#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/lifetime.h"
#include "webview_shell/shell_app.h"

namespace quorvane::app {

inline constexpr std::string_view kMainWindowLabel = "main";

// The main window's attributes and its web view's download and permission policies, opening on `url`.
shell::WindowOptions main_window_options(std::string url);
// The main window's options for the application's start page, with the shell's boot frame when that
// page is the embedded boot page.
shell::WindowOptions main_window_options(const shell::Context& context);

// The load guard of the main window: a local http address is loaded only while no program of another
// user listens where the load may go (checked on a worker for each load); otherwise the boot page shows
// its connect form with the reason. Every other address is loaded at once.
void guard_main_window_load(shell::App& app, base::LifetimeToken window, const std::string& address,
                            std::function<void(bool)> decide);
// The boot page's text for a top-frame load that failed: "Could not reach <origin>: <reason>".
std::string load_failure_reason(const std::string& address, const std::string& reason);

// Handles the main window's certificate failures, once the application has the state that pins live
// in; without one a certificate failure shows the connect form as any other failure.
struct CertificateFailureHandler {
    std::function<void(shell::Window&, const shell::CertificateFailure&)> handle;
};

// Creates the main window on the application's first page, with its load guard and the connect form in
// place of the web view's error page.
[[nodiscard]] Result<shell::Window*> create_main_window(shell::App& app);

// Shows, un-minimises and focuses the main window when there is one; each step's failure is ignored and
// does not stop the next.
void show_main_window(shell::App& app);

// What tells the page a download has finished, as the detail of the window event `quorvane:downloaded`:
// the file's name (its last path component, "" when there is none) and its whole path, text that is not
// valid UTF-8 replaced.
nlohmann::json download_finished_detail(std::string_view path_bytes);

} // namespace quorvane::app
