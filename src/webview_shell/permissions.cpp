/*
 * Turns a JSON permission set into parsed rules and answers questions about them: whether a page
 * may act, whether it may run an operation, and where a document belongs. Loading stops at the
 * first defect and returns an error, so the checks can rely on patterns that are already taken
 * apart and on names that are well formed. allows builds on admits and then looks at the grants;
 * place_document builds on admits with a caller it makes up for the target. Origins are compared
 * by parsed scheme, host and port throughout. The checks are const and change nothing in the set.
 */
#include "webview_shell/permissions.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "url/url.h"

namespace quorvane::shell {
namespace {

using nlohmann::json;

// A wildcard host cannot go through the URL parser as it is, so it is swapped for a name that the
// reserved ".invalid" top-level domain keeps from ever meaning a real host.
constexpr std::string_view kWildcardStandIn = "wildcard.invalid";

[[nodiscard]] Result<std::string> string_member(const json& object, std::string_view where,
                                                const char* name) {
    auto it = object.find(name);
    // The type test has to come before get_ref, which throws when the value is not a string.
    // Absent, mistyped and empty members share one message.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return make_error(std::string(where) + ": '" + name + "' must be a non-empty string");
    return it->get<std::string>();
}

// A misspelt member must fail the load. If "server_origin_only" were mistyped and ignored, the
// flag would keep its default of false and the context would admit more pages than its writer
// meant.
[[nodiscard]] Result<> only_members(const json& object, std::string_view where,
                                    std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return make_error(std::string(where) + ": unknown member '" + key + "'");
    }
    return {};
}

// Takes "scheme://host[:port]" apart. Anything more (a path, a query, credentials) would suggest a
// finer match than the check makes, so it is refused rather than silently ignored.
[[nodiscard]] Result<> parse_origin_pattern(std::string_view pattern, PermissionSet::Context& context) {
    const auto bad = [&](std::string_view why) {
        return make_error("permission set: pattern '" + std::string(pattern) + "' " + std::string(why));
    };
    const auto separator = pattern.find("://");
    if (separator == std::string_view::npos)
        return bad("must have the form scheme://host[:port]");
    std::string text(pattern);
    const auto host_start = separator + 3;
    if (pattern.substr(host_start).starts_with('*')) {
        context.any_host = true;
        context.any_port = !pattern.substr(host_start + 1).starts_with(':');
        text.replace(host_start, 1, kWildcardStandIn);
    }
    auto parsed = url::parse(text);
    if (!parsed)
        return bad("is not a URL: " + parsed.error().message);
    const bool bare_path = parsed->path.empty() || (parsed->path.size() == 1 && parsed->path[0].empty());
    if (!parsed->host || parsed->host->empty() || parsed->has_opaque_path || !bare_path || parsed->query ||
        parsed->fragment || !parsed->username.empty() || !parsed->password.empty())
        return bad("must have the form scheme://host[:port]");
    context.scheme = parsed->scheme;
    context.host = context.any_host ? std::string() : *parsed->host;
    context.port = parsed->port;
    return {};
}

bool same_origin(const url::Url& page, const PermissionSet::Context& context) {
    return page.scheme == context.scheme && page.host && (context.any_host || *page.host == context.host) &&
           (context.any_port || page.port == context.port);
}

// The parts of an address that make its origin. An address without a host (about:blank, data:, blob:)
// has an origin of its own that no check here admits, so it gets nothing.
std::optional<url::Url> origin_parts(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed || !parsed->host || parsed->host->empty())
        return std::nullopt;
    return std::move(*parsed);
}

// Tests plain ASCII ranges, so the locale has no say. Dots are refused too, which keeps an
// operation to exactly one area and one name.
bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Reads one of an area's two lists. The caller passes the same `seen` for both lists and for every
// area, so an operation cannot be granted and refused at once. The list may be empty but must be
// present.
[[nodiscard]] Result<std::vector<std::string>> operation_list(const json& area, const std::string& area_name,
                                                              const char* name,
                                                              std::set<std::string, std::less<>>& seen) {
    const std::string where = "permission set: area '" + area_name + "'";
    auto it = area.find(name);
    if (it == area.end() || !it->is_array())
        return make_error(where + ": '" + name + "' must be a list");
    std::vector<std::string> operations;
    for (const auto& entry : *it) {
        if (!entry.is_string())
            return make_error(where + ": every operation must be a string");
        const auto& id = entry.get_ref<const std::string&>();
        const std::string prefix = area_name + ".";
        // For the area "window" the prefix is "window.", so "window.show" leaves "show" to be
        // checked. "window." leaves an empty text and is refused, as is "window.show.now" for its
        // second dot.
        if (!id.starts_with(prefix) || !is_identifier(std::string_view(id).substr(prefix.size())))
            return make_error(where + ": operation '" + id + "' must be named " + prefix + "<operation>");
        if (!seen.insert(id).second)
            return make_error("permission set: operation '" + id + "' is listed twice");
        operations.push_back(id);
    }
    return operations;
}

} // namespace

// Two equal texts are not enough: "about:blank" compared with itself gives false, because neither
// side yields an origin.
bool same_origin(std::string_view a, std::string_view b) {
    const auto left = origin_parts(a);
    const auto right = origin_parts(b);
    return left && right && left->scheme == right->scheme && left->host == right->host &&
           left->port == right->port;
}

// Fills a local set and returns it only at the end, so a caller gets either a complete set or an
// error, never a half-loaded one.
Result<PermissionSet> PermissionSet::from_json(std::string_view json_text) {
    // With exceptions off, malformed text comes back as a discarded value, which has to be tested
    // before anything else is asked of it.
    const json root = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded())
        return make_error("permission set: not valid JSON");
    if (!root.is_object())
        return make_error("permission set: the top level must be an object");
    TRY(only_members(root, "permission set", {"windows", "contexts", "areas"}));

    PermissionSet set;

    auto windows = root.find("windows");
    // A set without windows, or below without contexts, could admit nobody, so it is refused at
    // load. The list of areas may be empty: pages are then admitted but have no operation granted.
    if (windows == root.end() || !windows->is_array() || windows->empty())
        return make_error("permission set: 'windows' must be a non-empty list");
    for (const auto& window : *windows) {
        if (!window.is_string() || window.get_ref<const std::string&>().empty())
            return make_error("permission set: every window label must be a non-empty string");
        set.m_windows.push_back(window.get<std::string>());
    }

    auto contexts = root.find("contexts");
    if (contexts == root.end() || !contexts->is_array() || contexts->empty())
        return make_error("permission set: 'contexts' must be a non-empty list");
    for (const auto& entry : *contexts) {
        if (!entry.is_object())
            return make_error("permission set: every context must be an object");
        auto kind = TRY(string_member(entry, "permission set: context", "kind"));
        // The braces matter: `kind` has no default of its own and would otherwise be left unset
        // until a branch below assigns it.
        Context context{};
        if (kind == "embedded") {
            TRY(only_members(entry, "permission set: context", {"kind", "origin"}));
            auto origin = TRY(string_member(entry, "permission set: embedded context", "origin"));
            // The stored origin doubles as the mark that an embedded context was seen. That works
            // because string_member never returns an empty text.
            if (!set.m_embedded_origin.empty())
                return make_error("permission set: only one embedded context may be given");
            context.kind = Context::Kind::Embedded;
            // Stored as a pattern too, so the embedded origin goes through the same parsing and
            // the same matching as the url contexts.
            context.pattern = origin;
            set.m_embedded_origin = origin;
        } else if (kind == "url") {
            TRY(only_members(entry, "permission set: context",
                             {"kind", "pattern", "server_origin_only", "own_listener"}));
            auto pattern = TRY(string_member(entry, "permission set: url context", "pattern"));
            context.kind = Context::Kind::Pattern;
            context.pattern = pattern;
            // Both flags may be left out and are then false, which is the wider setting: the
            // origin alone admits the page.
            if (auto flag = entry.find("server_origin_only"); flag != entry.end()) {
                if (!flag->is_boolean())
                    return make_error("permission set: 'server_origin_only' must be true or false");
                context.server_origin_only = flag->get<bool>();
            }
            if (auto flag = entry.find("own_listener"); flag != entry.end()) {
                if (!flag->is_boolean())
                    return make_error("permission set: 'own_listener' must be true or false");
                context.own_listener = flag->get<bool>();
            }
        } else {
            return make_error("permission set: unknown context kind '" + kind + "'");
        }
        TRY(parse_origin_pattern(context.pattern, context));
        // Can be tested only now, since any_host is set while the pattern is parsed.
        if (context.any_host && context.kind == Context::Kind::Embedded)
            return make_error("permission set: the embedded origin cannot be a wildcard");
        set.m_contexts.push_back(std::move(context));
    }

    auto areas = root.find("areas");
    if (areas == root.end() || !areas->is_array())
        return make_error("permission set: 'areas' must be a list");
    // Declared outside the loop so that duplicates are found across all areas, not just within
    // one.
    std::set<std::string, std::less<>> seen_operations;
    std::set<std::string, std::less<>> seen_areas;
    for (const auto& entry : *areas) {
        if (!entry.is_object())
            return make_error("permission set: every area must be an object");
        TRY(only_members(entry, "permission set: area", {"area", "granted", "refused"}));
        auto name = TRY(string_member(entry, "permission set: area", "area"));
        if (!is_identifier(name))
            return make_error("permission set: area name '" + name +
                              "' must be lower case letters, digits or _");
        if (!seen_areas.insert(name).second)
            return make_error("permission set: area '" + name + "' is listed twice");
        Area area{name, {}, {}};
        auto granted = TRY(operation_list(entry, name, "granted", seen_operations));
        auto refused = TRY(operation_list(entry, name, "refused", seen_operations));
        area.granted = std::move(granted);
        area.refused = std::move(refused);
        set.m_areas.push_back(std::move(area));
    }
    return set;
}

// A page needs to satisfy just one context. A context that fails a condition is skipped instead of
// ending the search, because a later one may still admit the same page.
bool PermissionSet::admits(const Caller& caller) const {
    // Sub-frames (an HTML mail in an iframe, say) never act for the application.
    if (!caller.top_frame)
        return false;
    if (std::find(m_windows.begin(), m_windows.end(), caller.window_label) == m_windows.end())
        return false;
    // Origins are compared as scheme, host and port taken from parsed addresses, never as text
    // prefixes: "http://127.0.0.1:47831.evil.example" must not pass for the local engine.
    const auto page = origin_parts(caller.page_url);
    if (!page)
        return false;
    for (const auto& context : m_contexts) {
        if (!same_origin(*page, context))
            continue;
        // Anybody on the machine may listen on a loopback port once our engine has let go of it.
        if (context.own_listener && caller.local_listener_ours &&
            !(*caller.local_listener_ours)(page->origin()))
            continue;
        if (!context.server_origin_only)
            return true;
        // Any HTTPS host is trusted only as far as it is the server the user chose: a page that the
        // server merely links to, once the window has followed the link, gets none of the grants.
        if (caller.server_origin.empty())
            continue;
        const auto server = origin_parts(caller.server_origin);
        if (server && page->scheme == server->scheme && page->host == server->host &&
            page->port == server->port)
            return true;
    }
    return false;
}

// The refused lists are not consulted: a refused operation and an unlisted one are denied alike.
// The full name is compared, as in "window.show", so the area's own name plays no part.
bool PermissionSet::allows(const Caller& caller, std::string_view operation) const {
    if (!admits(caller))
        return false;
    return std::any_of(m_areas.begin(), m_areas.end(), [&](const Area& area) {
        return std::find(area.granted.begin(), area.granted.end(), operation) != area.granted.end();
    });
}

// Tries the window first, then the browser. A target that cannot be parsed ends up nowhere, even
// when the document shown now has the same text.
PermissionSet::Placement PermissionSet::place_document(std::string_view window_label, std::string_view target,
                                                       std::string_view shown,
                                                       std::string_view server_address) const {
    const auto parsed = url::parse(target);
    if (!parsed)
        return Placement::Nowhere;
    const auto server = url::parse(server_address);
    // An address that is no URL gives an empty origin, with which contexts limited to the server
    // origin admit nothing.
    const std::string server_origin = server ? server->origin() : std::string();
    if (admits(Caller{window_label, target, true, server_origin}) || same_origin(target, server_address) ||
        same_origin(target, shown))
        return Placement::Window;
    // An https link to another site goes to the browser; a "mailto:" or "file:" address goes
    // nowhere.
    return parsed->scheme == "http" || parsed->scheme == "https" ? Placement::Browser : Placement::Nowhere;
}

// Asks about the set alone, with no caller. This is where the refused lists take effect: they tell
// an operation that was deliberately refused from one that nobody listed.
bool PermissionSet::lists(std::string_view operation) const {
    return std::any_of(m_areas.begin(), m_areas.end(), [&](const Area& area) {
        return std::find(area.granted.begin(), area.granted.end(), operation) != area.granted.end() ||
               std::find(area.refused.begin(), area.refused.end(), operation) != area.refused.end();
    });
}

} // namespace quorvane::shell
