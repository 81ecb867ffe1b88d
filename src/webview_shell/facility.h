#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "webview_shell/commands.h"

namespace quorvane::shell {

class App;
class Window;

// A facility adds operations for pages ("area.operation") and may hook into the application's life.
// Facilities are registered with the builder in order and see the hooks in that order.
class Facility {
public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;

    // Before setup runs; the loop is running. An error ends the application.
    [[nodiscard]] virtual Result<> attach(App&) { return {}; }
    // Handles a page operation of this facility's area; nothing when the operation is not its own. The
    // permission check has already passed when this runs.
    virtual std::optional<CommandResult> invoke(App&, Window&, const Invocation&) { return std::nullopt; }
    // The same for an operation that may answer later: when the operation is its own, the facility takes
    // `reply` and calls it once, on the main thread, now or after returning; otherwise it leaves `reply`
    // alone and returns false. By default the operation answers at once with invoke's result.
    virtual bool start(App& app, Window& window, const Invocation& call, Reply& reply) {
        auto result = invoke(app, window, call);
        if (!result)
            return false;
        std::exchange(reply, nullptr)(std::move(*result));
        return true;
    }
};

} // namespace quorvane::shell
