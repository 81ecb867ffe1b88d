#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/certificate_trust.h"
#include "app/lifecycle.h"
#include "app/main_window.h"
#include "app/settings_store_facility.h"
#include "app/shell_update_world.h"
#include "app/startup.h"
#include "app/supervisor.h"
#include "app/updater_facility.h"
#include "base/guarded.h"
#include "base/lifetime.h"
#include "base/log.h"
#include "base/worker_pool.h"
#include "engine/data_dir.h"
#include "engine/health.h"
#include "engine/launcher.h"
#include "engine/restart.h"
#include "keys/master_key.h"
#include "platform/paths.h"
#include "server_address/server_address.h"
#include "settings/shell_state.h"
#include "tray/tray.h"
#include "update/update_cycle.h"
#include "webview_shell/builder.h"
#include "webview_shell/color_scheme_facility.h"
#include "webview_shell/event_facility.h"
#include "webview_shell/image_facility.h"
#include "webview_shell/menu_facility.h"
#include "webview_shell/notification_facility.h"
#include "webview_shell/path_facility.h"
#include "webview_shell/shell_open_facility.h"
#include "webview_shell/single_instance_facility.h"
#include "webview_shell/tray_facility.h"
#include "webview_shell/window_facility.h"

namespace quorvane::app {
namespace {

constexpr std::chrono::milliseconds kFirstPaintBound{3000};
constexpr std::string_view kWebDataFolder = "webkit";

// Brings the credential in step with the key on a sequence of its own, which nothing waits for: a
// keyring prompt may stay up for as long as the user leaves it, and it holds up no other work meanwhile.
// The task owns what it uses.
void mirror_in_background(base::WorkerPool& sequence, keys::KeyMirror mirror,
                          std::shared_ptr<settings::SettingsStore> state) {
    sequence.post([mirror = std::move(mirror), state = std::move(state)] {
        guarded("master key mirror", [&] {
            keys::keep_credential_in_step(mirror, *state, [](platform::CredentialStoreLimits limits) {
                return platform::system_credential_store(limits);
            });
        });
    });
}

// Obtains the master key the one way every launch does. That touches the disk, and the Secret Service
// only when no key file gives a key, so it runs on a worker; the credential is mirrored afterwards in
// the background. Holds a copy of the override key of its own: the worker may outlive its caller.
std::function<std::optional<platform::SecretString>()>
master_key_source(const platform::SecretString* override_key, std::shared_ptr<settings::SettingsStore> state,
                  std::shared_ptr<base::WorkerPool> mirror_sequence) {
    std::shared_ptr<const platform::SecretString> own_override;
    if (override_key)
        own_override = std::make_shared<const platform::SecretString>(override_key->view());
    return [own_override, state, mirror_sequence] {
        std::optional<platform::SecretString> key;
        guarded("master key", [&] {
            auto store = platform::system_credential_store();
            keys::SettledKey settled = keys::settle_master_key(
                own_override.get(), platform::process_environment(), *store, std::cerr);
            if (settled.mirror)
                mirror_in_background(*mirror_sequence, std::move(*settled.mirror), state);
            key = std::move(settled.key);
        });
        return key;
    };
}

// The server address in effect, whose HTTPS pages are trusted and whose pages stay in the window: the
// one resolved at start, then whatever the user last chose through the connect form.
class ServerInEffect {
public:
    void set(std::string address) {
        std::lock_guard lock(m_mutex);
        m_address = std::move(address);
    }
    std::string address() const {
        std::lock_guard lock(m_mutex);
        return m_address;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_address;
};

class ShellStartupWorld final : public StartupWorld {
public:
    ShellStartupWorld(shell::App& app, settings::SettingsStore& store, ServerInEffect& server,
                      const platform::SecretString* override_key, shell::TrayHost& tray,
                      std::shared_ptr<settings::SettingsStore> state)
        : m_app(app), m_store(store), m_server(server), m_override_key(override_key), m_tray(tray),
          m_state(std::move(state)) {}

    std::string resolve_server_url() override {
        std::string address = server_address::resolve_server_url(env(), m_store);
        m_server.set(address);
        return address;
    }
    void register_engine_mutex() override { m_app.manage(std::make_shared<engine::EngineMutex>()); }
    [[nodiscard]] Result<shell::Window*> create_main_window() override {
        auto window = app::create_main_window(m_app);
        if (window)
            main_window_created(m_app, **window);
        return window;
    }
    void wait_for_first_paint(shell::Window& window, base::OnceTask then) override {
        window.when_ready(kFirstPaintBound, [then = std::move(then)](bool) mutable { then(); });
    }
    Clock::time_point now() override { return Clock::now(); }
    void sleep(Clock::duration duration, base::OnceTask then) override {
        auto held = std::make_shared<base::OnceTask>(std::move(then));
        m_app.post_after(std::chrono::duration_cast<std::chrono::milliseconds>(duration),
                         [held, alive = m_lifetime.token()] {
                             if (alive.alive())
                                 (*held)();
                         });
    }
    bool exit_requested() override { return m_app.exit_requested(); }
    bool is_local_url(const url::Url& address) override { return engine::is_local_url(address); }
    void probe_health(std::string_view address, Then<bool> then) override {
        off_main_thread(
            [address = std::string(address)] { return engine::probe_health(address).has_value(); },
            std::move(then));
    }
    void refuse_local_load(std::string_view address, Then<std::optional<std::string>> then) override {
        off_main_thread([address = std::string(address)] { return engine::refuse_local_load(address); },
                        std::move(then));
    }
    void write_engine_status(std::string_view message) override {
        engine::write_engine_status(env(), message);
    }
    void launch_engine(const url::Url& address, Then<bool> then) override {
        auto mutex = m_app.try_state<engine::EngineMutex>();
        if (!mutex)
            return then(false);
        // The key is wanted only for engine files that are there.
        if (auto ready = engine::engine_files_ready(); !ready) {
            engine::write_engine_status(env(), ready.error().message);
            return then(false);
        }
        // The key is settled on a worker while the loop goes on serving the window; the launch itself is
        // on the main thread, as the engine is tied to the life of the thread that started it.
        off_main_thread(
            master_key_source(m_override_key, m_state, m_mirror_sequence),
            [this, mutex, address,
             then = std::move(then)](std::optional<platform::SecretString> settled) mutable {
                // An exit requested while the key was settled: no engine is started without
                // the key it needs, and none is started for a shell that is ending.
                if (m_app.exit_requested())
                    return then(false);
                auto key = std::make_shared<std::optional<platform::SecretString>>(std::move(settled));
                then(launch_recorded(*mutex, address, env(), [key] { return std::move(*key); }).has_value());
            });
    }
    [[nodiscard]] Result<> build_tray() override {
        return tray::build_tray(m_app, m_tray, {std::string(kMainWindowLabel), show_main_window});
    }
    void start_update_task() override { update::start_update_cycle(m_app); }
    void confirm_start() override {
        m_app.workers().post([] { update::confirm_start(); });
    }
    void supervise_engine(const url::Url& server, const std::string& address) override {
        auto mutex = m_app.try_state<engine::EngineMutex>();
        if (!mutex)
            return;
        auto supervisor = std::make_shared<EngineSupervisor>(
            m_app, mutex, server, address, master_key_source(m_override_key, m_state, m_mirror_sequence));
        m_app.manage(supervisor);
        std::weak_ptr<EngineSupervisor> weak = supervisor;
        m_app.manage(std::make_shared<engine::EngineRestart>(engine::EngineRestart{[weak] {
            if (auto held = weak.lock())
                held->request_restart();
        }}));
        supervisor->watch();
    }

private:
    static const platform::Environment& env() { return platform::process_environment(); }
    // Runs `work` on the application's workers and `reply` with its result on the main thread, while
    // this world is there.
    template <class Work, class Reply>
    void off_main_thread(Work work, Reply reply) {
        base::post_and_reply(m_app.workers(), m_app.ui_runner(), m_lifetime.token(), std::move(work),
                             std::move(reply));
    }
    shell::App& m_app;
    settings::SettingsStore& m_store;
    ServerInEffect& m_server;
    const platform::SecretString* m_override_key;
    shell::TrayHost& m_tray;
    std::shared_ptr<settings::SettingsStore> m_state;
    // The credential's mirror: one task at a time, on a thread of its own.
    std::shared_ptr<base::WorkerPool> m_mirror_sequence = std::make_shared<base::WorkerPool>(1);
    // Last, so that it ends first: an answer that arrives later is dropped.
    base::Lifetime m_lifetime;
};

// WebKit keeps cookies and site data beside the master key, in the data directory, so that a sign-in
// lasts as long as the key it was made with; its cache goes where the user's caches go.
shell::WebStorage web_storage(const platform::Environment& env, std::string_view identifier) {
    shell::WebStorage storage;
    std::error_code error;
    const std::filesystem::path data_dir = engine::resolve_data_dir(env);
    const std::filesystem::path absolute = std::filesystem::absolute(data_dir, error);
    storage.data = (error ? data_dir : absolute) / kWebDataFolder;
    if (auto cache = platform::cache_base_folder(env))
        storage.cache = *cache / identifier;
    else
        storage.cache = storage.data / "cache";
    // Earlier versions kept it in the user's data folder under the application's id. A data directory
    // named by QUORVANE_DATA_DIR is a profile of its own and takes nothing from there.
    if (!engine::data_dir_override(env))
        if (auto base = platform::local_app_data_folder(env); base && base->is_absolute())
            storage.earlier_data = *base / identifier;
    return storage;
}

shell::CommandDispatcher shell_commands(std::shared_ptr<settings::SettingsStore> store,
                                        std::shared_ptr<ServerInEffect> server, shell::TrayHost& tray) {
    shell::CommandDispatcher commands;
    commands.add("get_server_url", [store](shell::App&, const nlohmann::json&) -> shell::CommandResult {
        return server_address::get_server_url(platform::process_environment(), *store);
    });
    commands.add("set_server_url",
                 [store, server](shell::App& app, const nlohmann::json& args) -> shell::CommandResult {
                     const std::string url = TRY(shell::string_arg(args, "url"));
                     auto result = server_address::set_server_url(
                         url, *store, [&app] { return app.get_window(kMainWindowLabel); });
                     // The address is stored from the scheme check on, even when a later step fails.
                     if (auto stored = store->get(server_address::kStoreKey); stored && stored->is_string())
                         server->set(stored->get<std::string>());
                     TRY(std::move(result));
                     return nlohmann::json(nullptr);
                 });
    commands.add("set_badge", [&tray](shell::App&, const nlohmann::json& args) -> shell::CommandResult {
        return tray::set_badge(tray, args);
    });
    return commands;
}

} // namespace

void run(Launch launch) {
    // Kept for the whole run: every launch hands it over, and nothing else sees it.
    auto held_key = std::make_shared<std::optional<platform::SecretString>>(std::move(launch.override_key));
    auto store = settings::SettingsStore::for_user(platform::process_environment());
    // What the shell remembers for itself (a keyring prompt the user refused): never offered to pages.
    auto state = settings::shell_state_for_user(platform::process_environment());
    auto server = std::make_shared<ServerInEffect>();
    auto own_servers = std::make_shared<OwnLocalServers>();

    // The facility lives as long as the application that the builder makes from it.
    std::unique_ptr<shell::TrayFacility> tray_facility = shell::make_tray_facility();
    shell::TrayHost& tray = *tray_facility;

    shell::Builder builder;
    builder.facility(shell::make_settings_store_facility(store))
        .facility(shell::make_shell_open_facility())
        .facility(shell::make_notification_facility())
        .facility(shell::make_color_scheme_facility())
        .facility(std::make_unique<shell::SingleInstanceFacility>(on_second_instance))
        .facility(shell::make_window_facility())
        .facility(shell::make_path_facility())
        .facility(shell::make_event_facility())
        .facility(shell::make_image_facility())
        .facility(update::make_updater_facility())
        .facility(std::move(tray_facility))
        .facility(shell::make_menu_facility());
    shell::CommandDispatcher commands = shell_commands(store, server, tray);
    add_certificate_commands(commands, state);
    builder.commands(std::move(commands));
    builder.setup([store, server, held_key, state, own_servers, &tray,
                   mailto = launch.start_request.mailto](shell::App& app, shell::SetupDone done) {
        // A relaunch after an update hands the key on to the new build.
        app.manage(std::make_shared<update::RelaunchKey>(update::RelaunchKey{held_key}));
        app.manage(own_servers);
        app.manage(std::make_shared<CertificateFailureHandler>(CertificateFailureHandler{
            [&app, state](shell::Window& window, const shell::CertificateFailure& failure) {
                on_certificate_failure(app, *state, window, failure);
            }}));
        // The sequence goes on after this returns: the application keeps its world.
        auto world = std::make_shared<ShellStartupWorld>(app, *store, *server,
                                                         *held_key ? &**held_key : nullptr, tray, state);
        app.manage(world);
        if (mailto)
            write_to(app, *mailto);
        run_startup_sequence(*world, std::move(done));
    });
    builder.on_window_event(on_window_event);
    builder.server_address([server] { return server->address(); });
    builder.web_storage(web_storage(platform::process_environment(), launch.context.identifier));
    builder.local_listener_ours([own_servers](std::string_view origin) { return own_servers->ours(origin); });

    auto built = builder.build(std::move(launch.context));
    if (!built) {
        log::error(log::kApp, "error while building Quorvane desktop: " + built.error().message);
        std::exit(1);
    }
    const int code = (*built)->run(on_run_event, std::move(launch.instance));
    // Everything that must outlast the process is done by now: the engine is stopped and every file was
    // written whole when it was saved. A background task (the update check in curl and TLS) may still
    // be running, and the libraries' exit handlers would tear down what it uses under its feet (seen as
    // "free(): invalid pointer" and segfaults on the way out), so the process ends without running them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace quorvane::app
