#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvane::shell {

// Where the calling page comes from and which window it is in, as the bridge reports it.
struct Caller {
    std::string_view window_label;
    std::string_view page_url; // the calling frame's full address
    bool top_frame = false;
    // Origin of the server address in effect (for example "https://mail.example.com"), used to admit
    // HTTPS pages; empty when the address in effect is not an https address.
    std::string_view server_origin;
};

// The one permission set of the application, loaded from data. A call is allowed only when the window
// is one the set names, the page's origin is an admitted context, and the operation is granted.
// Anything the set does not list is denied.
class PermissionSet {
public:
    static Result<PermissionSet> from_json(std::string_view json_text);

    // Whether the caller's page is an admitted context (the application's own commands need only this).
    bool admits(const Caller& caller) const;
    // Whether the caller may run the operation ("area.operation", for example "window.show").
    bool allows(const Caller& caller, std::string_view operation) const;
    // Whether the set lists the operation at all (granted or refused), for completeness checks.
    bool lists(std::string_view operation) const;

    struct Context {
        enum class Kind { Embedded, Pattern } kind;
        std::string pattern;          // for Pattern: "http://127.0.0.1:47831", "https://*"
        bool server_origin_only = false; // admitted only when the page's origin is the server origin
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
