#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvane::shell {

// Where the calling document comes from and which window it is in, as the bridge reports it.
struct Caller {
    std::string_view window_label;
    // The calling document's address, taken by trusted code when the bridge was installed into it.
    std::string_view page_url;
    bool top_frame = false;
    // Origin of the server address in effect (for example "https://mail.example.com"), used to admit
    // HTTPS pages of exactly that origin; empty when there is none. An origin of another scheme admits
    // nothing, since only HTTPS pages are admitted this way.
    std::string_view server_origin;
    // Whether the local server at an origin (for example "http://127.0.0.1:47831") is the shell's own,
    // as last checked: its listener belongs to our user. Contexts marked own_listener admit a page only
    // when this says so; without it (no check available) they admit it by origin alone.
    const std::function<bool(std::string_view origin)>* local_listener_ours = nullptr;
};

// Whether two addresses have the same origin: scheme, host and port as the URL parser yields them.
// Text that is no URL, or an address without a host (about:blank, data:, blob:), has the same origin
// as nothing.
bool same_origin(std::string_view a, std::string_view b);

// The one permission set of the application, loaded from data. A call is allowed only when the window
// is one the set names, the page's origin is an admitted context, and the operation is granted.
// Anything the set does not list is denied.
class PermissionSet {
public:
    [[nodiscard]] static Result<PermissionSet> from_json(std::string_view json_text);

    // Whether the caller's page is an admitted context (the application's own commands need only this).
    bool admits(const Caller& caller) const;
    // Whether the caller may run the operation ("area.operation", for example "window.show").
    bool allows(const Caller& caller, std::string_view operation) const;
    // Whether the set lists the operation at all (granted or refused), for completeness checks.
    bool lists(std::string_view operation) const;

    // Where a document that a page navigated the window's top frame to may be shown.
    enum class Placement {
        Window,  // in the window
        Browser, // not here: the desktop's browser opens the address instead
        Nowhere, // not here, and no browser either (not an http or https address)
    };
    // A document stays in the window when its origin is admitted, is the origin of the server address
    // in effect (`server_address`, whatever its scheme), or is the origin of the document shown now
    // (`shown`: a server that sent the window to its own sign-in page keeps working there). Everything
    // else leaves the window; http and https addresses for the desktop's browser.
    Placement place_document(std::string_view window_label, std::string_view target, std::string_view shown,
                             std::string_view server_address) const;

    struct Context {
        enum class Kind { Embedded, Pattern } kind;
        std::string pattern;             // for Pattern: "http://127.0.0.1:47831", "https://*"
        bool server_origin_only = false; // admitted only when the page's origin is the server origin
        bool own_listener = false;       // admitted only while the local server there is ours
        // The pattern (or the embedded origin) taken apart once, when the set is loaded.
        std::string scheme;
        std::string host; // serialised as the URL parser serialises hosts
        bool any_host = false;
        std::optional<uint16_t> port; // absent: the scheme's default port
        bool any_port = false;        // a wildcard host without a port of its own matches every port
    };
    struct Area {
        std::string name;
        std::vector<std::string> granted;
        std::vector<std::string> refused;
    };

private:
    std::vector<std::string> m_windows;
    std::string m_embedded_origin;
    std::vector<Context> m_contexts;
    std::vector<Area> m_areas;
};

} // namespace quorvane::shell
