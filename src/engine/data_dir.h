#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"

namespace quorvane::engine {

// The per-user folder that holds what must survive (the master key file). Never fails; the result may
// be relative, in which case it is relative to the working directory.
std::filesystem::path resolve_data_dir(const platform::Environment& env);

// The data directory that QUORVANE_DATA_DIR names, when it holds more than white space; it then wins
// over every other rule of resolve_data_dir.
std::optional<std::filesystem::path> data_dir_override(const platform::Environment& env);

// The user's temporary folder, which receives every diagnostic file: $TMPDIR when it is an absolute
// path, else $XDG_RUNTIME_DIR (the user's own folder) when absolute, else /tmp; on Windows the folder
// GetTempPath2W (else GetTempPathW) reports.
std::filesystem::path temp_dir(const platform::Environment& env);

// Names of the diagnostic files in the temporary folder, kept in one place.
inline constexpr std::string_view kEngineStatusFile = "quorvane-engine.log";
inline constexpr std::string_view kEngineStdoutFile = "quorvane-engine-stdout.log";
inline constexpr std::string_view kEngineStderrFile = "quorvane-engine-stderr.log";
inline constexpr std::string_view kUpdaterLogFile = "quorvane-updater.log";

// Replaces the engine status file with the message's bytes (no newline added). Every failure is
// swallowed: nothing that follows depends on the status file. A status file that is not a regular file
// of this user is left as it is.
void write_engine_status(const platform::Environment& env, std::string_view message);

// Appends the bytes to a diagnostic file (the updater log), creating it when missing, with the same
// checks: nothing is written to a link, a FIFO or another user's file at the path (that is a
// platform::FileError::Foreign). Fails unless every byte was written; the caller may ignore it.
[[nodiscard]] Result<> append_diagnostic(const std::filesystem::path& path, std::string_view bytes);

} // namespace quorvane::engine
