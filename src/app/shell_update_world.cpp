/*
 * Gives the update cycle its access to the running shell: the updater, the engine, the relaunch,
 * the log and the versions to skip. The constructor copies or shares what it needs from the
 * application, and the cycle then runs on a worker without it. create_updater has to succeed in
 * finding the installation folder before arm_relaunch can work. Arming writes a marker file and
 * spawns the relaunch command; disarming removes the marker.
 */
#include "app/shell_update_world.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "base/identity.h"
#include "engine/data_dir.h"
#include "engine/launcher.h"
#include "engine/restart.h"
#include "platform/detached.h"
#include "platform/environment.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "settings/shell_state.h"

namespace quorvane::update {
namespace {

constexpr std::string_view kExecutableName = identity::kExecutableName;
// The shell's own state: {"update": {"skip": {"1.0.8": "why", …}}}.
constexpr std::string_view kStateKey = "update";
constexpr std::string_view kSkipMember = "skip";

class ShellUpdateCycle final : public UpdateCycleWorld {
public:
    explicit ShellUpdateCycle(shell::App& app)
        : m_context(app.context()), m_engine(app.try_state<engine::EngineMutex>()),
          m_restart(app.try_state<engine::EngineRestart>()), m_relaunch_key(app.try_state<RelaunchKey>()) {
        m_log_path = engine::temp_dir(platform::process_environment()) / engine::kUpdaterLogFile;
    }

    [[nodiscard]] Result<std::unique_ptr<AppUpdater>> create_updater() override {
        const auto folder = TRY(platform::executable_dir());
        m_installation = folder;
        const shell::Context& context = m_context;
        // The system object stays owned by this world and the updater is given a reference to it,
        // so the world should outlive the updater.
        m_system = make_system_updater(context.update_ca_bundle, folder);
        return std::unique_ptr<AppUpdater>(TRY(Updater::create(
            {context.update_endpoint, context.update_public_key, context.update_ca_bundle, context.version},
            *m_system)));
    }
    bool stop_engine() override { return engine::stop_engine(m_engine.get()).has_value(); }
    // True means that the restart was requested, not that the engine is running again. False means
    // that the application has no restart state, or one without a request function.
    bool restart_engine() override {
        if (!m_restart || !m_restart->request)
            return false;
        m_restart->request();
        return true;
    }
    [[nodiscard]] Result<> arm_relaunch(const std::filesystem::path& previous) override {
        if (m_installation.empty())
            return make_error("no installation to relaunch");
        const auto marker = start_marker(m_installation);
        // Created before the command that names it is spawned, so the new process cannot start
        // ahead of its marker. If the spawn fails, the marker is removed again below.
        auto file = platform::OutputFile::create_or_truncate(marker);
        if (!file)
            return make_error("cannot write " + marker.string());
        // The executable's path is taken before the swap: afterwards the running executable's own link
        // names the previous copy.
        const auto command = relaunch_command(m_installation / kExecutableName, previous, marker, m_log_path);
        // Only the relaunched shell gets the key it was given, in its environment.
        std::optional<platform::SecretString> key_entry;
        // Each level may be absent: the state, the key's holder, the key in it and its text. In
        // any of these cases the command is spawned with no extra entry, rather than with an empty
        // one.
        if (const auto& held = m_relaunch_key; held && held->key && *held->key && !(*held->key)->empty()) {
            key_entry.emplace();
            key_entry->append(engine::kMasterKeyVariable);
            key_entry->append("=");
            key_entry->append((*held->key)->view());
        }
        if (auto started = platform::spawn_detached(command, key_entry ? &*key_entry : nullptr); !started) {
            disarm_relaunch();
            return started;
        }
        return {};
    }
    void disarm_relaunch() override {
        // With an error_code, remove does not throw, and a marker that is already gone is no
        // error, so a repeated call changes nothing.
        std::error_code ignored;
        std::filesystem::remove(start_marker(m_installation), ignored);
    }
    void log(std::string_view message) override { append_updater_log(m_log_path, message); }
    std::optional<std::string> skip_reason(std::string_view version) override {
        // A value of an unexpected type counts as no reason. With {"update": {"skip": {"1.0.8":
        // "why"}}}, version 1.0.8 gives "why" and 1.0.9 gives nothing.
        const auto update = state().get(kStateKey);
        if (!update || !update->is_object())
            return std::nullopt;
        const auto skip = update->find(kSkipMember);
        if (skip == update->end() || !skip->is_object())
            return std::nullopt;
        const auto reason = skip->find(version);
        if (reason == skip->end() || !reason->is_string())
            return std::nullopt;
        return reason->get<std::string>();
    }
    void remember_skip(std::string_view version, std::string_view reason) override {
        // Starts from the stored value, so other members and earlier skipped versions are kept. A
        // value of another type is replaced by an empty object, because indexing a string or
        // number by name would throw.
        auto update = state().get(kStateKey).value_or(nlohmann::json::object());
        if (!update.is_object())
            update = nlohmann::json::object();
        if (!update[kSkipMember].is_object())
            update[kSkipMember] = nlohmann::json::object();
        update[kSkipMember][std::string(version)] = std::string(reason);
        state().set(std::string(kStateKey), std::move(update));
        // A failed save is only logged: the caller is not told, and the entry set above stays in
        // this world's store.
        if (auto saved = state().save(); !saved)
            log("cannot remember to skip v" + std::string(version) + ": " + saved.error().message);
    }
    void run_heavy(const std::function<void()>& work) override {
        // The check starts while the window shows its first page; it must not take processor time from
        // it. The nice value belongs to the thread, and an unprivileged thread cannot raise it back, so
        // the relaunch (and the shell, WebKit and engine it starts) is spawned from this thread instead.
        std::thread heavy([&work] {
            platform::lower_current_thread_priority();
            work();
        });
        // Waiting here is what lets the thread borrow work by reference. work must not throw, as
        // an exception that leaves a thread's function ends the process.
        heavy.join();
    }

private:
    // Read when first wanted, on the worker: the world is made on the main thread.
    settings::SettingsStore& state() {
        // There is no lock around this first read, so calls that reach state() must not overlap on
        // different threads.
        if (!m_state)
            m_state = settings::shell_state_for_user(platform::process_environment());
        return *m_state;
    }

    const shell::Context m_context;
    const std::shared_ptr<engine::EngineMutex> m_engine;
    const std::shared_ptr<engine::EngineRestart> m_restart;
    const std::shared_ptr<RelaunchKey> m_relaunch_key;
    std::shared_ptr<settings::SettingsStore> m_state;
    std::filesystem::path m_log_path;
    std::filesystem::path m_installation;
    std::unique_ptr<UpdaterSystem> m_system;
};

} // namespace

std::unique_ptr<UpdateCycleWorld> make_shell_update_world(shell::App& app) {
    return std::make_unique<ShellUpdateCycle>(app);
}

void start_update_cycle(shell::App& app) {
    // The task owns the world, which is destroyed together with it; the unique_ptr it captures
    // makes the task movable but not copyable.
    app.workers().post([world = make_shell_update_world(app)] { run_update_cycle(*world); });
}

} // namespace quorvane::update
