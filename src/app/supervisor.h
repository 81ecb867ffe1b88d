#pragma once

// Watching the engine the shell started: when it ends on its own the window shows the boot page with
// "Engine stopped" and the engine is started again the way the start did it (the master key, the
// ownership check of the local listener, the wait for health), a few times in a while at most. A stop
// the shell made itself (the exit, an update) takes the engine out of EngineMutex first, and the watch
// then leaves it alone.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lifetime.h"
#include "engine/launcher.h"
#include "platform/secret_string.h"
#include "url/url.h"
#include "webview_shell/shell_app.h"

namespace quorvane::app {

// At most this many restarts within the window; the next end of the engine gives up.
inline constexpr int kMaxEngineRestarts = 3;
inline constexpr std::chrono::minutes kEngineRestartWindow{5};

inline constexpr std::string_view kEngineStoppedText = "Engine stopped";
inline constexpr std::string_view kEngineGaveUpReason =
    "The engine stopped 4 times within 5 minutes; it is not started again";

// The boot page's events (ui/index.html): a text for its boot line, and its connect form with the
// reason on the boot line ("" keeps the page's own "Engine didn’t start").
std::string boot_status_script(std::string_view text);
std::string boot_connect_script(std::string_view reason);

// Shows the main window's boot page with the script run in it once it can hear it; the page is loaded
// anew unless it is the one shown.
void show_boot_page(shell::App& app, std::string_view script);

// Starts the engine (engine::launch_engine) and records the outcome in the engine status file, as every
// launch of the shell's does.
[[nodiscard]] Result<engine::LaunchedEngine>
launch_recorded(engine::EngineMutex& mutex, const url::Url& server, const platform::Environment& env,
                const engine::ObtainMasterKey& obtain_master_key);

// The local servers (by origin) whose listener was last found to be our own user's, for the permission
// set: a page of such an origin gets the bridge only while its server is ours. Any thread.
class OwnLocalServers {
public:
    void vouch(std::string origin);
    void revoke(std::string_view origin);
    void revoke_all();
    bool ours(std::string_view origin) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_origins;
};

// How often the engine may be started again: at most kMaxEngineRestarts within kEngineRestartWindow.
class RestartBudget {
public:
    using Clock = std::chrono::steady_clock;
    // Whether one more restart is allowed at `now`; a restart allowed is counted.
    bool spend(Clock::time_point now);

private:
    std::deque<Clock::time_point> m_restarts;
};

class EngineSupervisor : public std::enable_shared_from_this<EngineSupervisor> {
public:
    // Blocks for as long as the key takes (a keyring prompt): called on a worker.
    using ObtainKey = std::function<std::optional<platform::SecretString>()>;

    EngineSupervisor(shell::App& app, std::shared_ptr<engine::EngineMutex> mutex, url::Url server,
                     std::string address, ObtainKey obtain_key);

    // Main thread: watches the child in the slot, if there is one.
    void watch();
    // Any thread: start the engine again when none runs (an update that stopped it and could not
    // install); the window shows the boot page meanwhile.
    void request_restart();

private:
    void ended(int pid);
    void start_again();
    void launch_with(std::shared_ptr<std::optional<platform::SecretString>> key);
    void settled(bool healthy, std::optional<std::string> refusal);
    // Whether the main window shows (or is about to show) the engine's pages or the boot page: a window
    // the user sent to another server is left where it is.
    bool window_is_ours() const;
    // Runs `work` on the application's workers and `reply` with its result on the main thread, while this
    // supervisor is there.
    template <class Work, class Reply>
    void off_main_thread(Work work, Reply reply);

    shell::App& m_app;
    std::shared_ptr<engine::EngineMutex> m_mutex;
    url::Url m_server;
    std::string m_address;
    ObtainKey m_obtain_key;
    RestartBudget m_budget;
    bool m_restarting = false;
    // Last, so that it ends first: a worker's reply that arrives later is dropped.
    base::Lifetime m_lifetime;
};

} // namespace quorvane::app
