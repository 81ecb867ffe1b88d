#pragma once

// The unread count on the application's launcher icon, for docks and task bars that show counts (Dash to
// Dock, Plasma's task manager, Unity-style launchers): they listen on the session bus for the
// com.canonical.Unity.LauncherEntry "Update" signal naming the application's desktop entry.

#include <cstdint>
#include <gio/gio.h>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvane::shell::gtk {

inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

// "application://<desktop id>.desktop", the name docks match against the desktop entries they show.
std::string launcher_app_uri(std::string_view desktop_id);

// The object path the signal is sent from: the one libunity uses, named after a hash of the app URI so
// that one process can drive several entries.
std::string launcher_object_path(std::string_view app_uri);

// Sends "Update" with `count` and `count-visible` (shown only when there is something to count).
[[nodiscard]] Result<> send_launcher_count(GDBusConnection* bus, std::string_view desktop_id, uint32_t count);

} // namespace quorvane::shell::gtk
