#include "update/update_cycle.h"

#include <mutex>

#include "engine/data_dir.h"
#include "engine/launcher.h"
#include "platform/detached.h"
#include "platform/environment.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "webview_shell/app.h"

namespace quorvane::update {

// The kernel keeps the first 15 bytes of a process's name ("quorvane-deskto"), which picks out the few
// candidates cheaply; the executable's own name then decides.
const std::string_view kRelaunchScript = R"sh(exe=$1
dir=${exe%/*}
sleep 14
i=0
while [ "$i" -lt 12 ]; do
    for p in /proc/[0-9]*; do
        [ -O "$p" ] || continue
        { read -r c <"$p/comm"; } 2>/dev/null || continue
        [ "$c" = quorvane-deskto ] || continue
        l=$(readlink "$p/exe" 2>/dev/null) || continue
        l=${l% (deleted)}
        [ "${l##*/}" = quorvane-desktop ] && exit 0
    done
    if [ -f "$exe" ] && [ -x "$exe" ] && [ -f "$dir/engine/node" ] && [ -x "$dir/engine/node" ]; then
        exec "$exe"
    fi
    sleep 5
    i=$((i + 1))
done
)sh";

namespace {

constexpr std::string_view kExecutableName = "quorvane-desktop";

class ShellUpdateCycle final : public UpdateCycleWorld {
public:
    explicit ShellUpdateCycle(shell::App& app) : m_app(app) {
        m_log_path = engine::temp_dir(platform::process_environment()) / engine::kUpdaterLogFile;
    }

    [[nodiscard]] Result<std::unique_ptr<AppUpdater>> create_updater() override {
        const auto folder = TRY(platform::executable_dir());
        m_executable = folder / kExecutableName;
        const shell::Context& context = m_app.context();
        m_system = make_system_updater(context.update_ca_bundle, folder);
        return std::unique_ptr<AppUpdater>(TRY(Updater::create(
            {context.update_endpoint, context.update_public_key, context.update_ca_bundle, context.version},
            *m_system)));
    }
    bool stop_engine() override { return engine::stop_engine(m_app.try_state<engine::EngineMutex>().get()); }
    void arm_relaunch() override {
        // The path is taken before the swap: afterwards the running executable's own link names the
        // old copy, which is about to be removed.
        if (!m_executable.empty())
            (void)platform::spawn_detached(relaunch_command(m_executable));
    }
    void log(std::string_view message) override { append_updater_log(m_log_path, message); }

private:
    shell::App& m_app;
    std::filesystem::path m_log_path;
    std::filesystem::path m_executable;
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
    auto file = platform::OutputFile::open_for_append(log_path);
    if (!file)
        return;
    (void)file->write_all(updater_log_line(std::chrono::system_clock::now(), message));
}

void run_update_cycle(UpdateCycleWorld& world) {
    auto updater = world.create_updater();
    if (!updater) {
        world.log("updater init failed: " + updater.error().message);
        return;
    }
    auto checked = (*updater)->check();
    if (!checked) {
        world.log("check failed: " + checked.error().message);
        return;
    }
    if (!*checked) {
        world.log("no update");
        return;
    }
    const Update& update = **checked;
    world.log("update available: v" + update.version + " -> downloading");
    auto package = (*updater)->download(update);
    if (!package) {
        world.log("download failed: " + package.error().message);
        return;
    }
    (void)install_update(world, **updater, *package);
}

[[nodiscard]] Result<> install_update(UpdateCycleWorld& world, AppUpdater& updater,
                                      std::string_view package) {
    // The cycle and a page may both get this far; one install at a time.
    static std::mutex installing;
    std::lock_guard lock(installing);
    if (world.stop_engine())
        world.log("engine stopped for install");
    world.arm_relaunch();
    world.log("installing...");
    if (auto installed = updater.install(package); !installed) {
        world.log("install failed: " + installed.error().message);
        return installed;
    }
    world.log("install ok");
    return {};
}

std::unique_ptr<UpdateCycleWorld> make_shell_update_world(shell::App& app) {
    return std::make_unique<ShellUpdateCycle>(app);
}

void run_update_cycle(shell::App& app) {
    // The check starts while the window shows its first page; it must not take processor time from it.
    platform::lower_current_thread_priority();
    run_update_cycle(*make_shell_update_world(app));
}

std::vector<std::string> relaunch_command(const std::filesystem::path& executable) {
    // "sh -c SCRIPT NAME ARG": NAME becomes $0 and ARG $1, taken as data by the script.
    return {"/bin/sh", "-c", std::string(kRelaunchScript), "quorvane-relaunch", executable.string()};
}

} // namespace quorvane::update
