#include "update/update_cycle.h"

#include <atomic>
#include <mutex>

#include "base/identity.h"
#include "engine/data_dir.h"
#include "platform/paths.h"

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
