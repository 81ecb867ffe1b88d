#pragma once

#include <gio/gio.h>

namespace quorvane::shell::gtk {

// The one interface an introspection text of ours declares. The text is ours and fixed, so a parse
// failure is a bug; the parsed data is kept for the life of the process.
inline GDBusInterfaceInfo* parse_interface(const char* xml) {
    GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_assert(parsed && parsed->interfaces && parsed->interfaces[0]);
    return parsed->interfaces[0];
}

} // namespace quorvane::shell::gtk
