/*
 * Brings the local engine back after it ends. A readable pidfd leads from watch() to ended();
 * start_again(), launch_with() and settled() then follow one another, and settled() arms the watch
 * on the new child. Steps that block run on workers and reply on the UI thread, where the
 * supervisor's state is changed without a lock. m_restarting covers the whole chain, so each early
 * way out has to clear it. The supervisor must be owned by a shared_ptr, since watch() and
 * request_restart() take weak pointers to it.
 */
#include "app/supervisor.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/main_window.h"
#include "app/startup.h"
#include "base/worker_pool.h"
#include "engine/data_dir.h"
#include "engine/health.h"
#include "platform/environment.h"
#include "webview_shell/permissions.h"

namespace quorvane::app {
namespace {

// JSON quoting keeps quotes and backslashes in `text` inside the string literal, and invalid UTF-8
// is replaced where dump() would otherwise throw. `event` goes in unescaped, so it has to be a
// plain literal. "quorvane:status", "text", "Engine stopped" gives {detail:{"text":"Engine
// stopped"}}; an empty text gives {detail:{}}.
std::string event_script(std::string_view event, std::string_view member, std::string_view text) {
    nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    if (!text.empty())
        detail[std::string(member)] = std::string(text);
    return "window.dispatchEvent(new CustomEvent('" + std::string(event) +
           "',{detail:" + detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}))";
}

} // namespace

Result<engine::LaunchedEngine> launch_recorded(engine::EngineMutex& mutex, const url::Url& server,
                                               const platform::Environment& env,
                                               const engine::ObtainMasterKey& obtain_master_key) {
    auto launched = engine::launch_engine(mutex, server, env, obtain_master_key);
    // Failed launches reach this too; the file is left alone only when there is no line for the
    // outcome.
    if (auto line = engine::launch_status_line(launched))
        engine::write_engine_status(env, *line);
    return launched;
}

std::string boot_status_script(std::string_view text) {
    return event_script("quorvane:status", "text", text);
}

std::string boot_connect_script(std::string_view reason) {
    return event_script("quorvane:connect", "reason", reason);
}

void show_boot_page(shell::App& app, std::string_view script) {
    shell::Window* window = app.get_window(kMainWindowLabel);
    if (!window)
        return;
    const std::string& boot_page = app.context().start_url;
    (void)window->eval_in_first_page(script);
    if (window->url() != boot_page)
        (void)window->navigate(boot_page);
}

void OwnLocalServers::vouch(std::string origin) {
    std::lock_guard lock(m_mutex);
    // Repeated vouching keeps one entry, so the list does not grow with each check of the same
    // server.
    if (std::find(m_origins.begin(), m_origins.end(), origin) == m_origins.end())
        m_origins.push_back(std::move(origin));
}

void OwnLocalServers::revoke(std::string_view origin) {
    std::lock_guard lock(m_mutex);
    std::erase(m_origins, origin);
}

void OwnLocalServers::revoke_all() {
    std::lock_guard lock(m_mutex);
    m_origins.clear();
}

bool OwnLocalServers::ours(std::string_view origin) const {
    std::lock_guard lock(m_mutex);
    // Origins are compared as exact strings: vouch(), revoke() and this call need the same
    // spelling.
    return std::find(m_origins.begin(), m_origins.end(), origin) != m_origins.end();
}

bool RestartBudget::spend(Clock::time_point now) {
    // The oldest restart is in front, which relies on `now` never going back. With restarts at
    // minutes 0, 1 and 2, a call at minute 4 is refused; at minute 5 the first is exactly as old
    // as the window, drops out, and the call is allowed.
    while (!m_restarts.empty() && now - m_restarts.front() >= kEngineRestartWindow)
        m_restarts.pop_front();
    // A refusal is not recorded, so it does not lengthen the time until the next restart is
    // allowed.
    if (static_cast<int>(m_restarts.size()) >= kMaxEngineRestarts)
        return false;
    m_restarts.push_back(now);
    return true;
}

EngineSupervisor::EngineSupervisor(shell::App& app, std::shared_ptr<engine::EngineMutex> mutex,
                                   url::Url server, std::string address, ObtainKey obtain_key)
    : m_app(app), m_mutex(std::move(mutex)), m_server(std::move(server)), m_address(std::move(address)),
      m_obtain_key(std::move(obtain_key)) {}

template <class Work, class Reply>
void EngineSupervisor::off_main_thread(Work work, Reply reply) {
    // The reply runs on the UI thread only while this supervisor's lifetime lasts.
    base::post_and_reply(
        m_app.workers(), m_app.ui_runner(), m_lifetime.token(), std::move(work),
        [this, reply = std::move(reply)](auto result) mutable { reply(*this, std::move(result)); });
}

void EngineSupervisor::watch() {
    (void)m_mutex->visit([&](const platform::ChildProcess& child) {
        if (child.pidfd() < 0)
            return;
        // The callback carries a weak pointer and the pid, not the child: it neither keeps the
        // supervisor alive nor mistakes a newer child in the slot for the one that ended.
        std::weak_ptr<EngineSupervisor> weak = weak_from_this();
        const int pid = child.pid();
        m_app.watch_readable(child.pidfd(), [weak, pid] {
            if (auto self = weak.lock())
                self->ended(pid);
        });
    });
}

void EngineSupervisor::ended(int pid) {
    // A stop of the shell's own took the child out first: nothing to do.
    std::optional<platform::ChildProcess> child = m_mutex->take_if(pid);
    if (!child || m_app.exit_requested())
        return;
    // Whatever listens at the engine's address from now on is not known to be ours.
    if (auto own = m_app.try_state<OwnLocalServers>())
        own->revoke_all();
    const bool again = m_budget.spend(std::chrono::steady_clock::now());
    if (window_is_ours())
        show_boot_page(m_app, again ? boot_status_script(kEngineStoppedText)
                                    : boot_connect_script(kEngineGaveUpReason));
    // What the engine started may still run in its group; it goes, and the child is collected, before a
    // new engine wants the port.
    auto ended_child = std::make_shared<platform::ChildProcess>(std::move(*child));
    // Set before the worker starts, because the slot is already empty: a request_restart()
    // arriving while the old group is being stopped would otherwise launch a second engine. After
    // giving up it is false, so such a request can still start one.
    m_restarting = again;
    off_main_thread(
        [ended_child] {
            (void)ended_child->stop_group(engine::kEngineStopGrace + engine::kGuardianStopMargin);
            // The reply takes a result, so the work returns a value that nobody reads.
            return true;
        },
        [again](EngineSupervisor& self, bool) {
            if (again)
                self.start_again();
        });
}

void EngineSupervisor::request_restart() {
    std::weak_ptr<EngineSupervisor> weak = weak_from_this();
    // The checks run after the post, on the main thread, because m_restarting has no lock. This
    // path does not spend m_budget.
    m_app.post([weak] {
        auto self = weak.lock();
        if (!self || self->m_restarting || self->m_app.exit_requested())
            return;
        // An engine that runs is left as it is.
        if (self->m_mutex->visit([](const platform::ChildProcess&) {}))
            return;
        self->m_restarting = true;
        if (self->window_is_ours())
            show_boot_page(self->m_app, boot_status_script(kEngineStoppedText));
        self->start_again();
    });
}

// Both callers have set m_restarting by now.
void EngineSupervisor::start_again() {
    if (m_app.exit_requested()) {
        m_restarting = false;
        return;
    }
    struct Prepared {
        std::optional<std::string> refusal;
        // Null when the start was refused. A non-null pointer to an empty optional means no key
        // was obtained, and the launch still goes ahead with that.
        std::shared_ptr<std::optional<platform::SecretString>> key;
    };
    // Copied, so that the worker does not read a member of a supervisor that may be gone by then.
    const std::string address = m_address;
    off_main_thread(
        [address, obtain = m_obtain_key] {
            Prepared prepared;
            // Another user's program where the engine would be is not something to start an engine beside.
            prepared.refusal = engine::refuse_local_load(address);
            // The key is asked for only after the listener check, so a refused start brings up no
            // keyring prompt.
            if (!prepared.refusal)
                prepared.key = std::make_shared<std::optional<platform::SecretString>>(obtain());
            return prepared;
        },
        [](EngineSupervisor& self, Prepared prepared) {
            if (prepared.refusal) {
                self.m_restarting = false;
                if (self.window_is_ours())
                    show_boot_page(self.m_app, boot_connect_script(*prepared.refusal));
                return;
            }
            self.launch_with(std::move(prepared.key));
        });
}

void EngineSupervisor::launch_with(std::shared_ptr<std::optional<platform::SecretString>> key) {
    if (m_app.exit_requested()) {
        m_restarting = false;
        return;
    }
    // On the main thread, as the first launch: the engine is tied to the life of the thread that
    // started it.
    const bool launched = launch_recorded(*m_mutex, m_server, platform::process_environment(), [key] {
                              return std::move(*key);
                          }).has_value();
    // With no child there is no health to wait for; the boot page gets its connect form without a
    // reason.
    if (!launched) {
        settled(false, std::nullopt);
        return;
    }
    const std::string address = m_address;
    struct Outcome {
        bool healthy = false;
        std::optional<std::string> refusal;
    };
    off_main_thread(
        [address] {
            Outcome outcome;
            const auto deadline = std::chrono::steady_clock::now() + kHealthWaitDeadline;
            // The probe comes before the deadline test, so at least one is made. If probes fail
            // instantly, a 250 ms pause within 20 s allows about 80; one begun just before the
            // deadline may finish after it.
            while (!(outcome.healthy = engine::probe_health(address).has_value()) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(kHealthProbePause);
            // Only a failed wait looks again at who listens there; a refusal becomes the reason on
            // the boot page.
            if (!outcome.healthy)
                outcome.refusal = engine::refuse_local_load(address);
            return outcome;
        },
        [](EngineSupervisor& self, Outcome outcome) {
            self.settled(outcome.healthy, std::move(outcome.refusal));
        });
}

void EngineSupervisor::settled(bool healthy, std::optional<std::string> refusal) {
    m_restarting = false;
    if (m_app.exit_requested())
        return;
    // Armed before the window is considered, since the engine needs watching even if the user went
    // to another server or it is not healthy yet. If it ended during the health wait, its pidfd is
    // already readable and ended() follows.
    watch();
    // Only a window still showing this engine (or the boot page in its place) is moved.
    if (!window_is_ours())
        return;
    if (!healthy) {
        show_boot_page(m_app, boot_connect_script(refusal.value_or("")));
        return;
    }
    if (shell::Window* window = m_app.get_window(kMainWindowLabel))
        (void)window->navigate(m_server.href());
}

bool EngineSupervisor::window_is_ours() const {
    shell::Window* window = m_app.get_window(kMainWindowLabel);
    if (!window)
        return false;
    const std::string shown = window->url();
    // An empty URL counts as ours: no page is shown yet. Comparing origins rather than whole URLs
    // keeps any page of the engine included.
    return shown.empty() || shown == m_app.context().start_url || shell::same_origin(shown, m_server.href());
}

} // namespace quorvane::app
