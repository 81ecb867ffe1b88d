#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorvane::platform {

// The hidden script that brings the shell back after an update: it waits for this process and the
// installer to let go of the executable and of the engine's runtime, then starts the executable once.
// Windows builds it in PowerShell (relaunch_windows.cpp).

struct RelaunchCommand {
    std::filesystem::path program;      // the interpreter, by its full path
    std::vector<std::string> arguments; // after the program's own name
};

// The command that runs the script for `executable`.
RelaunchCommand relaunch_command(const std::filesystem::path& executable);

// Starts that command hidden and does not wait for it; the script outlives the shell.
Result<> start_relaunch(const std::filesystem::path& executable);

} // namespace quorvane::platform
