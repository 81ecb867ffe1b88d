#pragma once

#include <optional>
#include <string_view>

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
};

} // namespace quorvane::shell
