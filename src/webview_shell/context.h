#pragma once

#include <string>

#include "webview_shell/permissions.h"

namespace quorvane::shell {

// The build-time configuration as the running application holds it: materialised once at start,
// read-only afterwards.
struct Context {
    std::string identifier; // application id, also the single-instance name
    std::string product_name;
    std::string version;
    std::string description;
    std::string executable_name;
    // The web engine the windows run on, e.g. "WebKitGTK 2.48.1"; the toolkit fills it in when it
    // builds the application.
    std::string platform_version;
    // The first page of a window that asks for the embedded pages, e.g. "quorvane://app/index.html".
    std::string start_url;
    // Embedded pages: served under this scheme and host from this GResource folder.
    std::string embedded_scheme;        // "quorvane"
    std::string embedded_host;          // "app"
    std::string embedded_resource_root; // "/app/quorvane/desktop/ui"
    std::string icon_resource_root;     // "/app/quorvane/desktop/icons", holding 16x16.png … 256x256.png
    // A development build: the web view's developer tools may be opened.
    bool developer_tools = false;
    PermissionSet permissions;
    // The updater: where the manifest is, the key every package must be signed with (the base64 of a
    // Minisign public key file), and a CA bundle for the endpoint (empty: the system's store).
    std::string update_endpoint;
    std::string update_public_key;
    std::string update_ca_bundle;
};

} // namespace quorvane::shell
