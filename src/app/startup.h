#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/task_runner.h"
#include "url/url.h"
#include "webview_shell/window.h"

namespace quorvane::app {

inline constexpr std::chrono::milliseconds kHealthWaitDeadline{20'000};
inline constexpr std::chrono::milliseconds kHealthProbePause{250};
inline constexpr std::chrono::milliseconds kBootPageMinimum{2'600};
inline constexpr std::string_view kBootFailedScript =
    "window.dispatchEvent(new Event('quorvane:boot-failed'))";

// What the startup sequence needs from the rest of the shell. The application passes the real
// pieces; tests pass fakes with a clock they move themselves. What may take time answers later through
// its callback, on the UI thread, and never before the call returns: nothing here waits.
class StartupWorld {
public:
    using Clock = std::chrono::steady_clock;
    template <class... Args>
    using Then = std::move_only_function<void(Args...)>;
    virtual ~StartupWorld() = default;

    virtual std::string resolve_server_url() = 0;
    virtual void register_engine_mutex() = 0;
    [[nodiscard]] virtual Result<shell::Window*> create_main_window() = 0;
    // Answers once the window's first page has reached the screen (or after a short bound).
    virtual void wait_for_first_paint(shell::Window& window, base::OnceTask then) = 0;
    virtual Clock::time_point now() = 0;
    // Answers after about `duration`, while the window keeps painting and answering.
    virtual void sleep(Clock::duration duration, base::OnceTask then) = 0;
    // An exit was requested (a signal, or a quit) while the sequence runs: waiting is pointless then.
    virtual bool exit_requested() = 0;
    virtual bool is_local_url(const url::Url& address) = 0;
    virtual void probe_health(std::string_view address, Then<bool> then) = 0;
    // Why the window must not load a local address (a program of another user listens where the load
    // may go), or nothing.
    virtual void refuse_local_load(std::string_view address, Then<std::optional<std::string>> then) = 0;
    virtual void write_engine_status(std::string_view message) = 0;
    // Answers whether an engine child was started.
    virtual void launch_engine(const url::Url& address, Then<bool> then) = 0;
    // The tray icon and its menu; an error means they could not be made. No tray on the desktop is not
    // an error.
    [[nodiscard]] virtual Result<> build_tray() = 0;
    // Starts the update cycle on the application's workers; nothing waits for it.
    virtual void start_update_task() = 0;
    // Tells a relaunch that waits for it that this build started well (its window shows the server);
    // on a worker, like the update task.
    virtual void confirm_start() = 0;
    // From here on the engine this start launched (if any) is watched and started again when it ends.
    virtual void supervise_engine(const url::Url& server, const std::string& address) = 0;
};

// The setup hook's body: opens the main window on the boot page, starts the local engine when it is
// silent, waits for it, and then shows the server or tells the boot page that the start failed. It
// returns at once and goes on as the world answers; `done` hears the end, whose error means the shell
// cannot go on (no window, it could not be navigated or shown, or no tray icon could be made). A
// sequence whose world stops answering (the loop ended on an exit) simply ends there. `world` must
// outlast the sequence.
void run_startup_sequence(StartupWorld& world, std::move_only_function<void(Result<>)> done);

} // namespace quorvane::app
