#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/secret_string.h"
#include "update/updater.h"

namespace quorvane::update {

// One line of the updater log: "[" + whole seconds since 1970 (0 for a clock set earlier) + "] " +
// message + "\n".
std::string updater_log_line(std::chrono::system_clock::time_point now, std::string_view message);

// Appends one line to the updater log, opening and closing the file for it. Every failure is
// swallowed: the line is lost and the caller carries on.
void append_updater_log(const std::filesystem::path& log_path, std::string_view message);

// What the cycle needs from the rest of the shell; the application passes the real pieces, tests fakes.
class UpdateCycleWorld {
public:
    virtual ~UpdateCycleWorld() = default;
    [[nodiscard]] virtual Result<std::unique_ptr<AppUpdater>> create_updater() = 0;
    // Stops the engine child this shell started; whether there was one.
    virtual bool stop_engine() = 0;
    // Asks for the engine that stop_engine stopped to be started again; whether anyone could be asked.
    virtual bool restart_engine() = 0;
    // Starts the relaunch script for an install whose previous installation will be at `previous`
    // after the swap.
    [[nodiscard]] virtual Result<> arm_relaunch(const std::filesystem::path& previous) = 0;
    // Tells an armed relaunch script that the install did not happen: it ends without starting anything.
    virtual void disarm_relaunch() = 0;
    virtual void log(std::string_view message) = 0;
    // Why `version` is not to be tried again (it failed, or was installed and did not stay), or nothing.
    virtual std::optional<std::string> skip_reason(std::string_view version) = 0;
    virtual void remember_skip(std::string_view version, std::string_view reason) = 0;
    // Runs the check's, download's and unpack's work, which may take the processor for a while; the
    // shell gives it a thread of low priority, whose priority nothing it starts afterwards inherits.
    virtual void run_heavy(const std::function<void()>& work) { work(); }
};

// One updater operation at a time, the background cycle's included: two downloads or installs at once
// would only compete for the same folders. The operation runs while the answer is held; nothing when
// another runs.
std::shared_ptr<void> try_begin_operation();
inline constexpr std::string_view kOperationRunning = "an update operation is already running";

// Once per run: check, download and verify, unpack and check the package, stop the engine, arm the
// relaunch, install. Every step leaves one line in the log. A version that failed before is skipped.
void run_update_cycle(UpdateCycleWorld& world);

// The cycle's last steps for a verified package: unpack and check it beside the installation, then stop
// the engine, arm the relaunch and swap the installation (which ends the process). Returns only when
// the install failed (the installation is then as it was, and an engine stopped for it was asked to
// start again), or when ending the process did not happen. Pages that install an update go the same
// way, so the log tells the same story.
[[nodiscard]] Result<> install_update(UpdateCycleWorld& world, AppUpdater& updater,
                                      const PackageFile& package);

// The file whose presence beside `installation` says that an installed update has not yet started:
// written before the swap, removed by the new build once its start succeeded.
std::filesystem::path start_marker(const std::filesystem::path& installation);

// Removes the start marker of the running installation, if any: the start succeeded. Disk work, for a
// worker thread.
void confirm_start();

// The key the shell was given through QUORVANE_MASTER_KEY at its start, as managed state: the relaunch
// hands it on to the new build, in its environment alone. Empty when none was given.
struct RelaunchKey {
    std::shared_ptr<const std::optional<platform::SecretString>> key;
};

// How long the relaunched build has to confirm its start before the script returns to the previous one.
inline constexpr std::chrono::seconds kStartConfirmLimit{120};

// The relaunch script: waits 14 s and ends when the start marker is gone (the install failed). Then it
// makes at most 12 attempts 5 s apart to start the new build: an attempt gives up when a
// quorvane-desktop process of the same user runs, and starts the executable once it and engine/node
// beside it are present and executable. Then it waits up to kStartConfirmLimit for the marker to go,
// and removes the previous installation. When it stays, it ends the build it started, swaps the
// previous installation back, logs why and starts it. Paths are the script's arguments (executable,
// previous installation, marker, updater log), never part of its text, so no character in them can
// change what the script does.
extern const std::string_view kRelaunchScript;

// The argument vector that runs the script.
std::vector<std::string> relaunch_command(const std::filesystem::path& executable,
                                          const std::filesystem::path& previous,
                                          const std::filesystem::path& marker,
                                          const std::filesystem::path& log);

} // namespace quorvane::update
