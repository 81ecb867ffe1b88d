#include "webview_shell/window_facility.h"

#include <map>

#include "webview_shell/shell_app.h"

namespace quorvane::shell {
namespace {

[[nodiscard]] CommandResult done(Result<> result) {
    TRY(std::move(result));
    return nlohmann::json(nullptr);
}

[[nodiscard]] Result<int> int_arg(const nlohmann::json& args, std::string_view name) {
    if (!args.contains(name) || !args.at(name).is_number_integer())
        return make_error("missing or invalid argument '" + std::string(name) + "': expected an integer");
    const auto value = args.at(name).get<int64_t>();
    if (value < -100000 || value > 100000)
        return make_error("argument '" + std::string(name) + "' is out of range");
    return static_cast<int>(value);
}

// Operations on the calling window and queries about the application. The permission set decides which
// of them a page may use; every one exists, so that a refusal is a real refusal.
class WindowFacility final : public Facility {
public:
    std::string_view name() const override { return "window"; }

    std::optional<CommandResult> invoke(App& app, Window& window, const Invocation& call) override {
        const std::string& op = call.command;
        const nlohmann::json& args = call.args;
        if (op.starts_with("app."))
            return app_query(app, op);
        if (!op.starts_with("window."))
            return std::nullopt;
        // Operations without arguments, each one call on the window.
        static const std::map<std::string_view, Result<> (Window::*)()> kActions = {
            {"window.show", &Window::show},
            {"window.hide", &Window::hide},
            {"window.set_focus", &Window::set_focus},
            {"window.unminimize", &Window::unminimize},
            {"window.internal_toggle_maximize", &Window::toggle_maximize},
            {"window.toggle_maximize", &Window::toggle_maximize},
            {"window.close", &Window::close},
            {"window.destroy", &Window::destroy},
            {"window.minimize", &Window::minimize},
            {"window.maximize", &Window::maximize},
            {"window.unmaximize", &Window::unmaximize},
            {"window.center", &Window::center},
        };
        if (auto action = kActions.find(op); action != kActions.end())
            return done((window.*action->second)());
        if (op == "window.set_title") {
            return done(window.set_title(TRY(string_arg(args, "title"))));
        }
        if (op == "window.set_size") {
            const int width = TRY(int_arg(args, "width"));
            const int height = TRY(int_arg(args, "height"));
            return done(window.set_size(width, height));
        }
        if (op == "window.set_position") {
            const int x = TRY(int_arg(args, "x"));
            const int y = TRY(int_arg(args, "y"));
            return done(window.set_position(x, y));
        }
        const WindowState s = window.state();
        if (op == "window.label")
            return CommandResult(nlohmann::json(window.label()));
        if (op == "window.title")
            return CommandResult(nlohmann::json(s.title));
        if (op == "window.inner_size" || op == "window.outer_size")
            return CommandResult(nlohmann::json{{"width", s.width}, {"height", s.height}});
        if (op == "window.inner_position" || op == "window.outer_position")
            return CommandResult(nlohmann::json{{"x", s.x}, {"y", s.y}});
        if (op == "window.scale_factor")
            return CommandResult(nlohmann::json(s.scale_factor));
        if (op == "window.is_visible")
            return CommandResult(nlohmann::json(s.visible));
        if (op == "window.is_minimized")
            return CommandResult(nlohmann::json(s.minimized));
        if (op == "window.is_maximized")
            return CommandResult(nlohmann::json(s.maximized));
        if (op == "window.is_focused")
            return CommandResult(nlohmann::json(s.focused));
        return std::nullopt;
    }

private:
    static std::optional<CommandResult> app_query(App& app, const std::string& op) {
        const Context& c = app.context();
        if (op == "app.version")
            return CommandResult(nlohmann::json(c.version));
        if (op == "app.name")
            return CommandResult(nlohmann::json(c.product_name));
        if (op == "app.identifier")
            return CommandResult(nlohmann::json(c.identifier));
        if (op == "app.platform_version")
            return CommandResult(nlohmann::json(c.platform_version));
        if (op == "app.exit") {
            app.exit(0);
            return CommandResult(nlohmann::json(nullptr));
        }
        return std::nullopt;
    }
};

} // namespace

std::unique_ptr<Facility> make_window_facility() {
    return std::make_unique<WindowFacility>();
}

} // namespace quorvane::shell
