#include "update/update_cycle.h"

#include <atomic>
#include <mutex>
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
#include "webview_shell/shell_app.h"

namespace quorvane::update {

// The kernel keeps the first 15 bytes of a process's name ("quorvane-deskto"), which picks out the few
// candidates cheaply; the executable's own name then decides. $5 and $6 are the first wait and the
// confirmation limit in seconds. No path goes into the log: a folder's name may hold a line break.
// The names come from base/identity.h, whose values the build admits only as plain words, so none can
// change what the script does.
const std::string_view kRelaunchScript =
    R"sh(exe=$1 prev=$2 marker=$3 log=$4
dir=${exe%/*}
say() { printf '[%s] %s\n' "$(date +%s)" "$1" >>"$log" 2>/dev/null; }
running() {
    for p in /proc/[0-9]*; do
        [ -O "$p" ] || continue
        { read -r c <"$p/comm"; } 2>/dev/null || continue
        [ "$c" = )sh" QUORVANE_PROCESS_NAME_TEXT R"sh( ] || continue
        l=$(readlink "$p/exe" 2>/dev/null) || continue
        l=${l% (deleted)}
        [ "${l##*/}" = )sh" QUORVANE_EXECUTABLE_NAME_TEXT R"sh( ] && return 0
    done
    return 1
}
sleep "$5"
[ -e "$marker" ] || exit 0
pid=
i=0
while [ "$i" -lt 12 ]; do
    running && break
    if [ -f "$exe" ] && [ -x "$exe" ] && [ -f "$dir/)sh" QUORVANE_ENGINE_FOLDER_TEXT
    R"sh(/node" ] && [ -x "$dir/)sh" QUORVANE_ENGINE_FOLDER_TEXT R"sh(/node" ]; then
        "$exe" &
        pid=$!
        break
    fi
    sleep 5
    i=$((i + 1))
done
waited=0
while [ -e "$marker" ] && [ "$waited" -lt "$6" ]; do
    sleep 1
    waited=$((waited + 1))
done
if [ ! -e "$marker" ]; then
    rm -rf -- "$prev"
    exit 0
fi
say "relaunch: the new version did not confirm its start within $6 s; returning to the previous installation"
if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    t=0
    while running && [ "$t" -lt 20 ]; do
        sleep 1
        t=$((t + 1))
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
fi
if running; then
    say "relaunch: a shell of the new version still runs, so the previous installation stays beside it"
    exit 1
fi
if mv -T -- "$dir" "$prev.failed" 2>/dev/null; then
    if mv -T -- "$prev" "$dir" 2>/dev/null; then
        rm -rf -- "$prev.failed"
        rm -f -- "$marker"
        say "relaunch: previous installation restored; starting it"
        exec "$exe"
    fi
    mv -T -- "$prev.failed" "$dir" 2>/dev/null
fi
say "relaunch: cannot restore the previous installation"
exit 1
)sh";

// The first wait: the shell that armed the script ends right after the swap, and lets go of the
// executable and the engine's runtime.
constexpr std::chrono::seconds kRelaunchFirstWait{14};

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
        m_system = make_system_updater(context.update_ca_bundle, folder);
        return std::unique_ptr<AppUpdater>(TRY(Updater::create(
            {context.update_endpoint, context.update_public_key, context.update_ca_bundle, context.version},
            *m_system)));
    }
    bool stop_engine() override { return engine::stop_engine(m_engine.get()).has_value(); }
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
        auto file = platform::OutputFile::create_or_truncate(marker);
        if (!file)
            return make_error("cannot write " + marker.string());
        // The executable's path is taken before the swap: afterwards the running executable's own link
        // names the previous copy.
        const auto command = relaunch_command(m_installation / kExecutableName, previous, marker, m_log_path);
        // Only the relaunched shell gets the key it was given, in its environment.
        std::optional<platform::SecretString> key_entry;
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
        std::error_code ignored;
        std::filesystem::remove(start_marker(m_installation), ignored);
    }
    void log(std::string_view message) override { append_updater_log(m_log_path, message); }
    std::optional<std::string> skip_reason(std::string_view version) override {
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
        auto update = state().get(kStateKey).value_or(nlohmann::json::object());
        if (!update.is_object())
            update = nlohmann::json::object();
        if (!update[kSkipMember].is_object())
            update[kSkipMember] = nlohmann::json::object();
        update[kSkipMember][std::string(version)] = std::string(reason);
        state().set(std::string(kStateKey), std::move(update));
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
        heavy.join();
    }

private:
    // Read when first wanted, on the worker: the world is made on the main thread.
    settings::SettingsStore& state() {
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

std::string updater_log_line(std::chrono::system_clock::time_point now, std::string_view message) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string line = "[" + std::to_string(seconds > 0 ? seconds : 0) + "] ";
    line += message;
    line += '\n';
    return line;
}

void append_updater_log(const std::filesystem::path& log_path, std::string_view message) {
    (void)engine::append_diagnostic(log_path, updater_log_line(std::chrono::system_clock::now(), message));
}

std::shared_ptr<void> try_begin_operation() {
    static std::atomic<bool> running{false};
    if (running.exchange(true))
        return nullptr;
    // Let go of from whichever thread ends the operation, which a mutex would not allow.
    return std::shared_ptr<void>(static_cast<void*>(&running), [](void*) { running.store(false); });
}

void run_update_cycle(UpdateCycleWorld& world) {
    const auto operation = try_begin_operation();
    if (!operation) {
        world.log("update check skipped: " + std::string(kOperationRunning));
        return;
    }
    auto updater = world.create_updater();
    if (!updater) {
        world.log("updater init failed: " + updater.error().message);
        return;
    }
    Result<std::optional<Update>> checked = std::nullopt;
    world.run_heavy([&] { checked = (*updater)->check(); });
    if (!checked) {
        world.log("check failed: " + checked.error().message);
        return;
    }
    if (!*checked) {
        world.log("no update");
        return;
    }
    const Update& update = **checked;
    // Each start of the shell runs the cycle: a version that cannot be installed would otherwise be
    // downloaded, and perhaps installed and swapped back, at every start.
    if (auto reason = world.skip_reason(update.version)) {
        world.log("update v" + update.version + " skipped: " + *reason);
        return;
    }
    world.log("update available: v" + update.version + " -> downloading");
    Result<std::shared_ptr<PackageFile>> package = nullptr;
    world.run_heavy([&] { package = (*updater)->download(update); });
    if (!package) {
        // The network may do better next time; the same package would not. Remembered before it is
        // told, so that a quit right after the message cannot lose it.
        if (package.error().is(UpdateError::PackageRefused))
            world.remember_skip(update.version, package.error().message);
        world.log("download failed: " + package.error().message);
        return;
    }
    (void)install_update(world, **updater, **package);
}

[[nodiscard]] Result<> install_update(UpdateCycleWorld& world, AppUpdater& updater,
                                      const PackageFile& package) {
    // The cycle and a page may both get this far; one install at a time.
    static std::mutex installing;
    std::lock_guard lock(installing);
    const std::string& version = package.version();
    // Everything that can be found wrong with the package is found while the engine still runs.
    Result<std::filesystem::path> prepared = make_error("not prepared");
    world.run_heavy([&] { prepared = updater.prepare(package); });
    if (!prepared) {
        world.remember_skip(version, "install failed: " + prepared.error().message);
        world.log("install failed: " + prepared.error().message);
        return std::unexpected(prepared.error());
    }
    package.remove();
    // Should the new build not stay (the relaunch script swaps the previous one back), the previous
    // build must not install it again at its next start.
    world.remember_skip(version, "it was installed before and did not stay");

    const bool stopped = world.stop_engine();
    if (stopped)
        world.log("engine stopped for install");
    auto failed_after_stop = [&](Error error) -> Result<> {
        world.remember_skip(version, "install failed: " + error.message);
        world.log("install failed: " + error.message);
        updater.discard(*prepared);
        if (stopped) {
            if (world.restart_engine())
                world.log("engine started again after failed install");
            else
                world.log("engine could not be started again after failed install: no restart available");
        }
        return std::unexpected(std::move(error));
    };
    if (auto armed = world.arm_relaunch(*prepared); !armed)
        return failed_after_stop(Error{"cannot start the relaunch: " + armed.error().message});
    world.log("installing...");
    if (auto installed = updater.install(*prepared); !installed) {
        world.disarm_relaunch();
        return failed_after_stop(installed.error());
    }
    world.log("install ok");
    return {};
}

std::filesystem::path start_marker(const std::filesystem::path& installation) {
    return installation.parent_path() / ("." + installation.filename().string() + ".unconfirmed");
}

void confirm_start() {
    auto folder = platform::executable_dir();
    if (!folder)
        return;
    std::error_code ignored;
    std::filesystem::remove(start_marker(*folder), ignored);
}

std::unique_ptr<UpdateCycleWorld> make_shell_update_world(shell::App& app) {
    return std::make_unique<ShellUpdateCycle>(app);
}

void start_update_cycle(shell::App& app) {
    app.workers().post([world = make_shell_update_world(app)] { run_update_cycle(*world); });
}

std::vector<std::string> relaunch_command(const std::filesystem::path& executable,
                                          const std::filesystem::path& previous,
                                          const std::filesystem::path& marker,
                                          const std::filesystem::path& log) {
    // "sh -c SCRIPT NAME ARG…": NAME becomes $0 and the ARGs $1…, taken as data by the script.
    return {"/bin/sh",
            "-c",
            std::string(kRelaunchScript),
            "quorvane-relaunch",
            executable.string(),
            previous.string(),
            marker.string(),
            log.string(),
            std::to_string(kRelaunchFirstWait.count()),
            std::to_string(kStartConfirmLimit.count())};
}

} // namespace quorvane::update
