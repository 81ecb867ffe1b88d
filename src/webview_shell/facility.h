#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    virtual Result<> attach(App&) { return {}; }
    // Handles a page operation of this facility's area; nothing when the operation is not its own. The
    // permission check has already passed when this runs.
    virtual std::optional<CommandResult> invoke(App&, Window&, const Invocation&) { return std::nullopt; }
};

// One application per user: a second start hands its arguments and working folder to the running
// application, which calls `on_second_instance`, and then ends with exit code 0.
class SingleInstanceFacility final : public Facility {
public:
    using Callback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
    explicit SingleInstanceFacility(Callback on_second_instance) : m_callback(std::move(on_second_instance)) {}
    std::string_view name() const override { return "single-instance"; }
    const Callback& callback() const { return m_callback; }

private:
    Callback m_callback;
};

} // namespace quorvane::shell
