#pragma once

// The shell's one way to report a diagnostic: a level, the domain of the library that reports it and
// the text. On Linux it goes through GLib's structured logging: to the journal when standard error is
// the journal (a desktop session starts the shell so), else to standard error as the bare text and a
// line feed, exactly as the shell always printed it. On Windows it goes to standard error.
//
// Not for the texts whose place is a contract: the key-custody warnings, the engine status file, the
// updater log, and what a helper program says to the shell.

#include <string_view>

namespace quorvane::log {

enum class Level {
    // Shown only when G_MESSAGES_DEBUG names the domain (or is "all"), as with GLib's own messages.
    Debug,
    Info,
    Warning,
    Error,
};

// The domains, one per library.
inline constexpr std::string_view kApp = "quorvane-app";
inline constexpr std::string_view kBase = "quorvane-base";
inline constexpr std::string_view kEngine = "quorvane-engine";
inline constexpr std::string_view kSettings = "quorvane-settings";
inline constexpr std::string_view kShell = "quorvane-shell";
inline constexpr std::string_view kTray = "quorvane-tray";
inline constexpr std::string_view kUpdate = "quorvane-update";

// Reports one message. Any thread; never throws; a failure to write is dropped.
void write(Level level, std::string_view domain, std::string_view message) noexcept;

inline void debug(std::string_view domain, std::string_view message) noexcept {
    write(Level::Debug, domain, message);
}
inline void warning(std::string_view domain, std::string_view message) noexcept {
    write(Level::Warning, domain, message);
}
inline void error(std::string_view domain, std::string_view message) noexcept {
    write(Level::Error, domain, message);
}

namespace detail {
// Whether a debug message of the domain is wanted, given G_MESSAGES_DEBUG's value (or none).
bool debug_wanted(std::string_view domain, const char* messages_debug) noexcept;
// Writes the text and a line feed to standard error in one write, as the shell's lines always were.
void write_stderr_line(std::string_view message) noexcept;
} // namespace detail

} // namespace quorvane::log
