/*
 * Decides whether a page's call may run, runs it and sends the answer. A raw bridge message is
 * first checked against the page shown, bounded in size and parsed; it then takes the same path as
 * a call that is already parsed, which leads to one of the application's own commands or to a
 * facility. The inner functions return an outcome instead of replying, and no outcome means that a
 * facility has taken over the reply. The two entry points at the end send whatever outcome they
 * get, so each call is answered from one place.
 */
#include "webview_shell/dispatch.h"

#include <optional>

#include "webview_shell/window.h"

namespace quorvane::shell {
namespace {

// Facility operations are named "area.operation"; the application's own commands have no dot.
bool is_own_command(std::string_view name) {
    return name.find('.') == std::string_view::npos;
}

// Own commands get a leading word, as in "command get_server_url not allowed on this page"; an
// operation such as "store.get" stands alone.
Error refusal(std::string_view name) {
    return Error{(is_own_command(name) ? "command " : "") + std::string(name) + " not allowed on this page"};
}

} // namespace

namespace {

// The reply is passed by reference so that a facility can move it out and answer later. After an
// empty result the caller must leave it alone.
[[nodiscard]] std::optional<CommandResult>
invocation_outcome(App& app, Window& window, const Invocation& call, const PermissionSet& permissions,
                   std::string_view https_origin, const CommandDispatcher& commands,
                   const std::vector<std::unique_ptr<Facility>>& facilities, Reply& reply,
                   const std::function<bool(std::string_view)>* local_listener_ours) {
    const Caller caller{window.label(), call.page_url, call.top_frame, https_origin, local_listener_ours};
    const std::string& name = call.command;
    if (!call.args.is_object())
        return make_error("arguments must be an object");
    if (is_own_command(name)) {
        // Admission comes before the lookup, so a page that is not admitted gets the same refusal
        // whether or not the command exists.
        if (!permissions.admits(caller))
            return std::unexpected(refusal(name));
        const CallerCommandFn* fn = commands.find(name);
        if (!fn)
            return make_error("command " + name + " not found");
        return (*fn)(app, call);
    }
    // Operations need a permission for their own name, where the commands above need only the page
    // to be admitted.
    if (!permissions.allows(caller, name))
        return std::unexpected(refusal(name));
    // Facilities are asked in the order they were given, and the first whose start returns true
    // ends the search.
    for (const auto& facility : facilities)
        if (facility->start(app, window, call, reply))
            return std::nullopt;
    return make_error(name + " not found");
}

[[nodiscard]] std::optional<CommandResult>
message_outcome(App& app, Window& window, const BridgeMessage& message, std::string_view shown_url,
                const PermissionSet& permissions, std::string_view https_origin,
                const CommandDispatcher& commands, const std::vector<std::unique_ptr<Facility>>& facilities,
                Reply& reply, const std::function<bool(std::string_view)>* local_listener_ours) {
    // The name goes into the refusal text, so it is bounded before anything else.
    if (message.command.size() > bridge::kMaxCommandBytes)
        return make_error(bridge::kCommandTooLong);
    // A document that a navigation has replaced, or one still shown while the window loads the next,
    // speaks only for the origin it was installed into; it counts only while that is the origin shown.
    const Caller caller{window.label(), message.document_url, message.top_frame, https_origin,
                        local_listener_ours};
    // Permissions are judged on the calling document's address, not the shown one, and the two
    // must also share an origin. This comes before the arguments are measured or parsed, so a
    // refused page cannot cause that work.
    if (!same_origin(message.document_url, shown_url) || !permissions.admits(caller))
        return std::unexpected(refusal(message.command));
    if (message.args_json.size() > bridge::kMaxArgumentsBytes)
        return make_error(bridge::kArgumentsTooLarge);
    // With exceptions off, malformed text gives a discarded value instead of throwing. Valid JSON
    // that is no object, such as [1], is refused with the same message.
    auto parsed = nlohmann::json::parse(message.args_json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return make_error("arguments must be an object");
    // This local ends with the function, so a facility that answers later cannot keep a reference
    // to it.
    const Invocation call{std::string(message.command),      std::move(parsed), window.label(),
                          std::string(message.document_url), message.top_frame, message.document};
    return invocation_outcome(app, window, call, permissions, https_origin, commands, facilities, reply,
                              local_listener_ours);
}

} // namespace

void dispatch_invocation(App& app, Window& window, const Invocation& call, const PermissionSet& permissions,
                         std::string_view https_origin, const CommandDispatcher& commands,
                         const std::vector<std::unique_ptr<Facility>>& facilities, Reply reply,
                         const std::function<bool(std::string_view)>* local_listener_ours) {
    // An operation that answers later has taken the reply; anything else is answered here.
    if (auto outcome = invocation_outcome(app, window, call, permissions, https_origin, commands, facilities,
                                          reply, local_listener_ours))
        reply(std::move(*outcome));
}

void dispatch_message(App& app, Window& window, const BridgeMessage& message, std::string_view shown_url,
                      const PermissionSet& permissions, std::string_view https_origin,
                      const CommandDispatcher& commands,
                      const std::vector<std::unique_ptr<Facility>>& facilities, Reply reply,
                      const std::function<bool(std::string_view)>* local_listener_ours) {
    // A failed check comes back as an outcome too, so the page hears an error and is not left
    // waiting.
    if (auto outcome = message_outcome(app, window, message, shown_url, permissions, https_origin, commands,
                                       facilities, reply, local_listener_ours))
        reply(std::move(*outcome));
}

} // namespace quorvane::shell
