#include "app/startup.h"

#include <memory>

#include "app/supervisor.h"
#include "engine/default_address.h"

namespace quorvane::app {
namespace {

// The sequence as a chain of steps: each one that waits (a probe, a pause, the key, the first paint)
// hands the rest to the world's answer. Every answer holds the sequence, so it lasts until its end.
class Sequence : public std::enable_shared_from_this<Sequence> {
public:
    Sequence(StartupWorld& world, std::move_only_function<void(Result<>)> done)
        : m_world(world), m_done(std::move(done)) {}

    void start() {
        m_address = m_world.resolve_server_url();
        auto parsed = url::parse(m_address);
        m_server = parsed ? std::move(*parsed) : *url::parse(engine::kDefaultServerAddress);

        m_world.register_engine_mutex();

        auto window = m_world.create_main_window();
        if (!window)
            return finish(std::unexpected(std::move(window.error())));
        m_window = *window;
        (void)m_window->show();
        (void)m_window->unminimize();

        m_t0 = m_world.now();

        // The locality test comes before the probe, as the status line reads.
        m_local = m_world.is_local_url(m_server);
        m_world.probe_health(m_address, [self = shared_from_this()](bool healthy) {
            self->m_world.write_engine_status("url=" + self->m_address +
                                              " local=" + (self->m_local ? "true" : "false") +
                                              " healthy=" + (healthy ? "true" : "false") + "\n");
            self->check_listener();
        });
    }

private:
    // Another user's program where a load of the address may go: no engine is started beside it and the
    // window never goes there; the boot page says why.
    void check_listener() {
        if (!m_local)
            return start_engine_if_silent();
        m_world.refuse_local_load(m_address, [self = shared_from_this()](std::optional<std::string> refusal) {
            self->m_refusal = std::move(refusal);
            self->start_engine_if_silent();
        });
    }

    void start_engine_if_silent() {
        if (m_refusal || !m_local)
            return final_probe();
        m_world.probe_health(m_address, [self = shared_from_this()](bool healthy) {
            if (healthy)
                return self->final_probe();
            // The boot page must be on screen before anything can keep the start waiting: the launch
            // settles the master key, which may put a keyring prompt in front of the user.
            self->m_world.wait_for_first_paint(*self->m_window, [self] {
                self->m_world.launch_engine(self->m_server, [self](bool launched) {
                    if (!launched)
                        return self->final_probe();
                    self->m_deadline = self->m_world.now() + kHealthWaitDeadline;
                    self->wait_for_health();
                });
            });
        });
    }

    void wait_for_health() {
        if (m_world.now() >= m_deadline || m_world.exit_requested())
            return final_probe();
        m_world.probe_health(m_address, [self = shared_from_this()](bool healthy) {
            if (healthy)
                return self->final_probe();
            self->m_world.sleep(kHealthProbePause, [self] { self->wait_for_health(); });
        });
    }

    void final_probe() {
        if (m_refusal)
            return settle(false);
        m_world.probe_health(m_address, [self = shared_from_this()](bool healthy) { self->settle(healthy); });
    }

    void settle(bool healthy) {
        m_healthy = healthy;
        if (m_healthy || !m_local || m_refusal)
            return show_outcome();
        m_world.refuse_local_load(m_address, [self = shared_from_this()](std::optional<std::string> refusal) {
            self->m_refusal = std::move(refusal);
            self->show_outcome();
        });
    }

    void show_outcome() {
        m_shows_server = !m_refusal && (m_healthy || !m_local);
        if (m_refusal) {
            (void)m_window->eval_in_first_page(boot_connect_script(*m_refusal));
        } else if (!m_healthy && m_local) {
            // The page hears the event only once its script runs, which on a busy machine may be long
            // after anything this sequence could wait for; the window holds the event for the page until
            // then.
            (void)m_window->eval_in_first_page(kBootFailedScript);
        } else {
            return m_local ? hold_boot_page() : show_server();
        }
        bring_forward();
    }

    void hold_boot_page() {
        // The clock decides, not the sum of the sleeps: the shell's sleep may count whole milliseconds
        // only, and it ends early once an exit has been requested.
        const auto elapsed = m_world.now() - m_t0;
        if (m_world.exit_requested() || elapsed >= kBootPageMinimum)
            return show_server();
        m_world.sleep(std::chrono::ceil<std::chrono::milliseconds>(kBootPageMinimum - elapsed),
                      [self = shared_from_this()] { self->hold_boot_page(); });
    }

    void show_server() {
        if (auto navigated = m_window->navigate(m_server.href()); !navigated)
            return finish(std::move(navigated));
        bring_forward();
    }

    void bring_forward() {
        if (auto shown = m_window->show(); !shown)
            return finish(std::move(shown));
        (void)m_window->unminimize();
        (void)m_window->set_focus();
        // A shell that is ending starts nothing more: the update task would bring up TLS in a thread
        // while the process tears its libraries down, and a tray icon would only flash.
        if (m_world.exit_requested())
            return finish({});
        if (m_local)
            m_world.supervise_engine(m_server, m_address);
        if (auto tray = m_world.build_tray(); !tray)
            return finish(std::move(tray));
        if (m_shows_server)
            m_world.confirm_start();
        m_world.start_update_task();
        finish({});
    }

    void finish(Result<> result) {
        if (m_done)
            std::exchange(m_done, nullptr)(std::move(result));
    }

    StartupWorld& m_world;
    std::move_only_function<void(Result<>)> m_done;
    std::string m_address;
    url::Url m_server;
    shell::Window* m_window = nullptr;
    StartupWorld::Clock::time_point m_t0;
    StartupWorld::Clock::time_point m_deadline;
    bool m_local = false;
    bool m_healthy = false;
    bool m_shows_server = false;
    std::optional<std::string> m_refusal;
};

} // namespace

void run_startup_sequence(StartupWorld& world, std::move_only_function<void(Result<>)> done) {
    std::make_shared<Sequence>(world, std::move(done))->start();
}

} // namespace quorvane::app
