#include "webview_shell/dispatch.h"

#include "webview_shell/window.h"

namespace quorvane::shell {

CommandResult dispatch_invocation(App& app, Window& window, const Invocation& call, const PermissionSet& permissions,
                                  std::string_view https_origin, const CommandDispatcher& commands,
                                  const std::vector<std::unique_ptr<Facility>>& facilities) {
    const Caller caller{window.label(), call.page_url, call.top_frame, https_origin};
    const std::string& name = call.command;
    if (!call.args.is_object())
        return make_error("arguments must be an object");
    // Facility operations are named "area.operation"; the application's own commands have no dot.
    if (name.find('.') == std::string::npos) {
        if (!permissions.admits(caller))
            return make_error("command " + name + " not allowed on this page");
        const CommandFn* fn = commands.find(name);
        if (!fn)
            return make_error("command " + name + " not found");
        return (*fn)(app, call.args);
    }
    if (!permissions.allows(caller, name))
        return make_error(name + " not allowed on this page");
    for (const auto& facility : facilities)
        if (auto result = facility->invoke(app, window, call))
            return std::move(*result);
    return make_error(name + " not found");
}

} // namespace quorvane::shell
