/*
 * Answers a page's calls to listen for events, stop listening, raise events and close a handle.
 * The operation's name picks the branch, the helpers check its arguments, and the work goes to the
 * page events or the document registry together with the calling document. The facility keeps no
 * state of its own, and a bad argument ends the call before anything is registered, emitted or
 * closed.
 */
#include "webview_shell/event_facility.h"

#include <algorithm>

#include "webview_shell/page_documents.h"
#include "webview_shell/page_events.h"
#include "webview_shell/shell_app.h"

namespace quorvane::shell {
namespace {

// Names the shell raises itself: a page hears them but may not raise them, so that no page can pass
// itself off as a menu, a tray icon, a notification or the shell to other pages or to the shell.
constexpr std::string_view kShellPrefixes[] = {"app.", "menu.", "tray.", "notification.", "quorvane:"};

[[nodiscard]] Result<std::string> event_name_arg(const nlohmann::json& args) {
    std::string name = TRY(string_arg(args, "event"));
    TRY(check_event_name(name));
    return name;
}

// Stricter than listening: a page may listen for "menu.open" if the general name check accepts it,
// but raising it is refused here because of its "menu." prefix.
[[nodiscard]] Result<std::string> emitted_name_arg(const nlohmann::json& args) {
    std::string name = TRY(event_name_arg(args));
    for (std::string_view prefix : kShellPrefixes)
        if (name.starts_with(prefix))
            return make_error("invalid argument 'event': names starting with '" + std::string(prefix) +
                              "' are the shell's own");
    return name;
}

// The payload: any JSON value, none for null, bounded so that one call cannot flood every document.
[[nodiscard]] Result<nlohmann::json> payload_arg(const nlohmann::json& args) {
    if (!args.contains("payload"))
        return nlohmann::json(nullptr);
    const nlohmann::json& payload = args.at("payload");
    // Measured as compact JSON text; a payload exactly at the limit passes. Invalid UTF-8 is
    // replaced while measuring, since the library's default would throw here.
    if (payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kMaxEventPayloadBytes)
        return make_error("invalid argument 'payload': expected at most " +
                          std::to_string(kMaxEventPayloadBytes / 1024 / 1024) + " MiB of JSON");
    return payload;
}

[[nodiscard]] Result<std::string> app_event_arg(const nlohmann::json& args) {
    const std::string name = TRY(string_arg(args, "event"));
    // Only the short name matches: "theme-changed" is accepted and becomes "app.theme-changed",
    // while the full form is refused.
    if (std::ranges::find(kAppEvents, name) == std::end(kAppEvents)) {
        std::string expected;
        for (std::string_view known : kAppEvents)
            expected += (expected.empty() ? "" : ", ") + std::string(known);
        return make_error("invalid argument 'event': expected one of " + expected);
    }
    return "app." + name;
}

class EventFacility final : public Facility {
public:
    std::string_view name() const override { return "event"; }

    std::optional<CommandResult> invoke(App& app, Window&, const Invocation& call) override {
        const std::string& op = call.command;
        const DocumentRef document = calling_document(call);
        PageEvents& events = page_events(app);
        if (op == "event.listen")
            return handle(events.listen(document, TRY(event_name_arg(call.args))));
        if (op == "app.register_listener")
            return handle(events.listen(document, TRY(app_event_arg(call.args))));
        // Both kinds of listener share one set of ids, so either name removes either kind.
        if (op == "event.unlisten" || op == "app.remove_listener")
            return done(events.unlisten(document, TRY(u32_arg(call.args, "listener"))));
        if (op == "event.emit") {
            std::string name = TRY(emitted_name_arg(call.args));
            events.emit(name, TRY(payload_arg(call.args)), std::nullopt, document);
            return nlohmann::json(nullptr);
        }
        if (op == "event.emit_to") {
            const std::string target = TRY(string_arg(call.args, "target"));
            std::string name = TRY(emitted_name_arg(call.args));
            nlohmann::json payload = TRY(payload_arg(call.args));
            // Checked after the name and payload, so their errors are reported first. An unknown
            // label is an error rather than an event that nobody hears.
            if (!app.get_window(target))
                return make_error("invalid argument 'target': no window labelled '" + target + "'");
            events.emit(name, payload, target, document);
            return nlohmann::json(nullptr);
        }
        if (op == "resources.close")
            return done(page_documents(app).close(document, TRY(u32_arg(call.args, "handle"))));
        // Not an error: the inherited start then returns false and leaves the reply untouched.
        return std::nullopt;
    }

private:
    // The number sent back is what the page later passes as "listener" to stop listening.
    static CommandResult handle(Result<uint32_t> id) {
        TRY(id);
        return nlohmann::json(*id);
    }
    // Success has no value to report, so the page gets null, which is still an answer, unlike the
    // empty optional for an unknown operation.
    static CommandResult done(Result<> result) {
        TRY(std::move(result));
        return nlohmann::json(nullptr);
    }
};

} // namespace

std::unique_ptr<Facility> make_event_facility() {
    return std::make_unique<EventFacility>();
}

} // namespace quorvane::shell
