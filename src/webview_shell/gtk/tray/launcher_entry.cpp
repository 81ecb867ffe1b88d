/*
 * Announces an unread count for a desktop entry as a D-Bus signal, deriving the entry's
 * application URI first and from that the object path to send from.
 */
#include "webview_shell/gtk/tray/launcher_entry.h"

namespace quorvane::shell::gtk {

std::string launcher_app_uri(std::string_view desktop_id) {
    return "application://" + std::string(desktop_id) + ".desktop";
}

std::string launcher_object_path(std::string_view app_uri) {
    // g_str_hash reads up to a NUL, which a string_view does not promise, hence the copy. The hash
    // is printed in decimal, and digits are valid in an object path.
    const std::string uri(app_uri);
    return "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri.c_str()));
}

Result<> send_launcher_count(GDBusConnection* bus, std::string_view desktop_id, uint32_t count) {
    if (!bus)
        return make_error("the launcher count cannot be shown: there is no session bus");
    const std::string uri = launcher_app_uri(desktop_id);
    const std::string path = launcher_object_path(uri);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // The count widens to a signed 64-bit value without loss. A count of 0 is still sent, with
    // "count-visible" false, so that a number shown earlier goes away.
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    g_autoptr(GError) error = nullptr;
    // A broadcast: whoever shows counts is listening, and nobody answers.
    if (!g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kLauncherEntryInterface, "Update",
                                       g_variant_new("(sa{sv})", uri.c_str(), &properties), &error))
        return make_error(std::string("the launcher count cannot be shown: ") + error->message);
    return {};
}

} // namespace quorvane::shell::gtk
