#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"
#include "webview_shell/window.h"

namespace quorvane::app {

inline constexpr std::chrono::milliseconds kHealthWaitDeadline{20'000};
inline constexpr std::chrono::milliseconds kHealthProbePause{250};
inline constexpr std::chrono::milliseconds kBootPageMinimum{2'600};
inline constexpr std::string_view kBootFailedScript =
    "window.dispatchEvent(new Event('quorvane:boot-failed'))";

// What the startup sequence needs from the rest of the shell. The application passes the real
// pieces; tests pass fakes with a clock they move themselves.
class StartupWorld {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~StartupWorld() = default;

    virtual std::string resolve_server_url() = 0;
    virtual void register_engine_mutex() = 0;
    [[nodiscard]] virtual Result<shell::Window*> create_main_window() = 0;
    // Returns once the window's first page has reached the screen (or after a short bound).
    virtual void wait_for_first_paint(shell::Window& window) = 0;
    virtual Clock::time_point now() = 0;
    // Waits while the window keeps painting and answering.
    virtual void sleep(Clock::duration duration) = 0;
    // An exit was requested (a signal, or a quit) while the sequence runs: waiting is pointless then.
    virtual bool exit_requested() = 0;
    virtual bool is_local_url(const url::Url& address) = 0;
    virtual bool probe_health(std::string_view address) = 0;
    // Why the window must not load a local address (a program of another user listens where the load
    // may go), or nothing.
    virtual std::optional<std::string> refuse_local_load(std::string_view address) = 0;
    virtual void write_engine_status(std::string_view message) = 0;
    virtual bool launch_engine(const url::Url& address) = 0;
    // The tray icon and its menu; an error means they could not be made. No tray on the desktop is not
    // an error.
    [[nodiscard]] virtual Result<> build_tray() = 0;
    // Starts the update cycle on the background task runtime, detached.
    virtual void start_update_task() = 0;
    // Tells a relaunch that waits for it that this build started well (its window shows the server);
    // detached, like the update task.
    virtual void confirm_start() = 0;
    // From here on the engine this start launched (if any) is watched and started again when it ends.
    virtual void supervise_engine(const url::Url& server, const std::string& address) = 0;
};

// The setup hook's body: opens the main window on the boot page, starts the local engine when it is
// silent, waits for it, and then shows the server or tells the boot page that the start failed. An
// error means the shell cannot go on (no window, it could not be navigated or shown, or no tray
// icon could be made).
[[nodiscard]] Result<> run_startup_sequence(StartupWorld& world);

} // namespace quorvane::app
