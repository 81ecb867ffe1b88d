#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/updater.h"

namespace quorvane::shell {
class App;
}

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
    // Starts the relaunch script; failures are silent.
    virtual void arm_relaunch() = 0;
    virtual void log(std::string_view message) = 0;
};

// Once per run: check, download and verify, stop the engine, arm the relaunch, install. Every step
// leaves one line in the log.
void run_update_cycle(UpdateCycleWorld& world);

// The cycle's last steps for a verified package: stop the engine, arm the relaunch, install (which
// ends the process). Returns only when the install failed, or when ending the process did not happen.
// Pages that install an update go the same way, so the log tells the same story.
[[nodiscard]] Result<> install_update(UpdateCycleWorld& world, AppUpdater& updater, std::string_view package);

// The world of the running shell: the build-time updater settings, the engine held in the
// application's EngineMutex, the installation folder of the running executable and the updater log in
// the user's temporary folder.
std::unique_ptr<UpdateCycleWorld> make_shell_update_world(shell::App& app);

// The task the startup sequence starts on the application's background runtime: the cycle in the
// world of the running shell.
void run_update_cycle(shell::App& app);

// The relaunch script: waits 14 s, then makes at most 12 attempts 5 s apart. An attempt gives up when
// a quorvane-desktop process of the same user runs, and starts the executable once it and engine/node
// beside it are present and executable. The executable's path is the script's first argument, never
// part of the script's text, so no character in it can change what the script does.
extern const std::string_view kRelaunchScript;

// The argument vector that runs the script for `executable`.
std::vector<std::string> relaunch_command(const std::filesystem::path& executable);

} // namespace quorvane::update
