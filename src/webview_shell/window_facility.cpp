/*
 * Answers page commands whose names start with "app.", "webview." or "window.", turning each into
 * a call on the calling window or a JSON view of application, window or monitor data. start()
 * takes the one command that reads the disk, runs it on a worker and hands the reply along; other
 * commands go to the base class. invoke() picks a static helper by prefix, and a helper gives
 * nullopt for a name it does not know, which is distinct from a result holding an error. Arguments
 * are checked before the window is touched, and queries work on a snapshot of the state taken for
 * that call.
 */
#include "webview_shell/window_facility.h"

#include <cmath>
#include <map>
#include <utility>

#include "base/guarded.h"
#include "base/lifetime.h"
#include "base/worker_pool.h"
#include "platform/paths.h"
#include "webview_shell/bundle_type.h"
#include "webview_shell/shell_app.h"

namespace quorvane::shell {
namespace {

// dpkg's lists of the files of each installed package.
constexpr const char* kPackageLists = "/var/lib/dpkg/info";
// Coordinates and sizes beyond this are no window's.
constexpr int kCoordinateLimit = 100000;

// Bridges window operations, which have no value, to command results: a failure is passed on
// unchanged and success becomes JSON null.
[[nodiscard]] CommandResult done(Result<> result) {
    TRY(std::move(result));
    return nlohmann::json(nullptr);
}

// Strict integer argument, both limits included: 100000 passes, 100001 and 3.0 do not, the latter
// because JSON floats are not integers here even when whole. When args is not an object,
// contains() is false, so the caller gets the missing-argument error and at() is not reached.
[[nodiscard]] Result<int> int_arg(const nlohmann::json& args, std::string_view name) {
    const std::string quoted = "'" + std::string(name) + "'";
    if (!args.contains(name))
        return make_error("missing required argument " + quoted);
    const auto& value = args.at(name);
    const std::string expected = "invalid argument " + quoted + ": expected an integer from -" +
                                 std::to_string(kCoordinateLimit) + " to " + std::to_string(kCoordinateLimit);
    // Parsed text holds non-negative integers unsigned; one beyond int64_t would wrap in get<int64_t>.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<uint64_t>() > kCoordinateLimit))
        return make_error(expected);
    // Large unsigned values are gone by now, so the conversion cannot wrap. The lower bound
    // matters for negatives, which are stored signed: -100001 gets past the test above and is
    // refused here. What remains fits an int.
    const auto n = value.get<int64_t>();
    if (n < -kCoordinateLimit || n > kCoordinateLimit)
        return make_error(expected);
    return static_cast<int>(n);
}

// A point on the desktop: page script has one number type, and pointer events give fractions, which
// fall on the pixel they are in.
[[nodiscard]] Result<int> coordinate_arg(const nlohmann::json& args, std::string_view name) {
    const std::string quoted = "'" + std::string(name) + "'";
    if (!args.contains(name))
        return make_error("missing required argument " + quoted);
    const auto& value = args.at(name);
    // NAN stands for "not a number at all", so the single isfinite test below refuses strings,
    // null and booleans together with non-finite values.
    const double d = value.is_number() ? value.get<double>() : NAN;
    if (!std::isfinite(d) || std::abs(d) > kCoordinateLimit)
        return make_error("invalid argument " + quoted + ": expected a number from -" +
                          std::to_string(kCoordinateLimit) + " to " + std::to_string(kCoordinateLimit));
    // floor and not a plain cast, which rounds towards zero: -0.5 must fall on pixel -1, while a
    // cast would put it on 0. The limit checked above keeps the conversion within int.
    return static_cast<int>(std::floor(d));
}

// Nested pairs that each begin with a string make nlohmann build an object, not an array; the
// helpers below rely on the same rule.
nlohmann::json position_json(const Rect& r) {
    return {{"x", r.x}, {"y", r.y}};
}
nlohmann::json size_json(const Rect& r) {
    return {{"width", r.width}, {"height", r.height}};
}
nlohmann::json rect_json(const Rect& r) {
    return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// One monitor as JSON, or null when the index is absent or out of range. Callers can therefore
// pass an optional such as Desktop::primary straight through without testing it.
nlohmann::json monitor_json(const Desktop& desktop, std::optional<std::size_t> index) {
    if (!index || *index >= desktop.monitors.size())
        return nullptr;
    const Monitor& m = desktop.monitors[*index];
    // Both branches are spelled as json because the conditional needs one common type; a nameless
    // monitor gives null instead of "".
    return {{"name", m.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(m.name)},
            {"position", position_json(m.bounds)},
            {"size", size_json(m.bounds)},
            {"work_area", rect_json(m.work_area)},
            {"scale_factor", m.scale_factor}};
}

// Operations on the calling window, its web view and queries about the application. The permission set
// decides which of them a page may use; every one exists, so that a refusal is a real refusal.
class WindowFacility final : public Facility {
public:
    std::string_view name() const override { return "window"; }

    // Intercepts the bundle type only, since finding it means file access that could stall the UI.
    // The work captures its own copy of the executable name and uses neither app nor window on the
    // worker thread.
    bool start(App& app, Window& window, const Invocation& call, Reply& reply) override {
        if (call.command != "app.bundle_type")
            return Facility::start(app, window, call, reply);
        // Looks at dpkg's records and the installation folder, off the UI thread.
        base::post_and_reply(
            app.workers(), app.ui_runner(), m_lifetime.token(),
            [package = app.context().executable_name]() -> CommandResult {
                return guarded(
                    "bundle type",
                    [&]() -> CommandResult {
                        // TRY leaves only this inner lambda, which is why its return type is
                        // spelled out: an error and the JSON value must both come back as a
                        // CommandResult.
                        const auto folder = TRY(platform::executable_dir());
                        return nlohmann::json(std::string(bundle_type(folder, package, kPackageLists)));
                    },
                    [] { return CommandResult(make_error("the bundle type could not be read")); });
            },
            std::exchange(reply, nullptr));
        // The answer comes later through the reply handed over above; the caller's own is already
        // null, so it must not be called after this.
        return true;
    }

    // Routes by prefix. "app.bundle_type" has no answer on this path: app_query does not know it
    // and gives nullopt, so that command depends on start() seeing it first.
    std::optional<CommandResult> invoke(App& app, Window& window, const Invocation& call) override {
        const std::string& op = call.command;
        if (op.starts_with("app."))
            return app_query(app, op);
        if (op.starts_with("webview."))
            return webview_operation(app, window, op);
        if (op.starts_with("window."))
            return window_operation(app, window, op, call.args);
        return std::nullopt;
    }

private:
    // Tries the argument-less actions, then commands with arguments or their own data, and leaves
    // the remaining names to window_query. A new command must be tested before that last call.
    static std::optional<CommandResult> window_operation(App& app, Window& window, const std::string& op,
                                                         const nlohmann::json& args) {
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
        // The table points at Window's public operations, not the *_impl ones, so the check for a
        // window that is gone still applies to each action.
        if (auto action = kActions.find(op); action != kActions.end())
            return done((window.*action->second)());
        if (op == "window.set_title") {
            return done(window.set_title(TRY(string_arg(args, "title"))));
        }
        if (op == "window.set_size") {
            // Both values are read before the window is called, so a bad height leaves the size
            // untouched. Zero and negatives pass int_arg and are refused by Window::set_size.
            const int width = TRY(int_arg(args, "width"));
            const int height = TRY(int_arg(args, "height"));
            return done(window.set_size(width, height));
        }
        if (op == "window.set_position") {
            // Negative values are valid positions, but fractions are not: 10.5 is an error here,
            // whereas window.monitor_from_point accepts it.
            const int x = TRY(int_arg(args, "x"));
            const int y = TRY(int_arg(args, "y"));
            return done(window.set_position(x, y));
        }
        if (op == "window.list") {
            // Made an array explicitly, because a default json is null and an empty list must
            // still reach the page as [].
            nlohmann::json list = nlohmann::json::array();
            for (const auto& label : app.window_labels())
                if (Window* each = app.get_window(label)) {
                    // One snapshot per window, so title and visibility belong to the same moment.
                    // Labels for which get_window finds nothing are left out.
                    const WindowState s = each->state();
                    list.push_back({{"label", label}, {"title", s.title}, {"visible", s.visible}});
                }
            return CommandResult(std::move(list));
        }
        if (op == "window.monitor_from_point") {
            const int x = TRY(coordinate_arg(args, "x"));
            const int y = TRY(coordinate_arg(args, "y"));
            // The index from monitor_at is only meaningful for this very snapshot, so both calls
            // share it. With two monitors 1920 wide side by side from x = 0, 1919.6 becomes 1919
            // and hits the first, 1920 the second; a point on neither gives null.
            const Desktop desktop = window.desktop();
            return CommandResult(monitor_json(desktop, monitor_at(desktop.monitors, x, y)));
        }
        if (op == "window.current_monitor" || op == "window.primary_monitor") {
            const Desktop desktop = window.desktop();
            return CommandResult(
                monitor_json(desktop, op == "window.current_monitor" ? desktop.current : desktop.primary));
        }
        if (op == "window.available_monitors") {
            const Desktop desktop = window.desktop();
            nlohmann::json list = nlohmann::json::array();
            for (std::size_t i = 0; i < desktop.monitors.size(); ++i)
                list.push_back(monitor_json(desktop, i));
            return CommandResult(std::move(list));
        }
        if (op == "window.cursor_position") {
            // Copies the optional out of the temporary Desktop, which is gone after this
            // statement.
            const auto cursor = window.desktop().cursor;
            return CommandResult(cursor ? nlohmann::json{{"x", cursor->x}, {"y", cursor->y}}
                                        : nlohmann::json(nullptr));
        }
        // Android's and visionOS's notions: a Linux window has neither.
        if (op == "window.activity_name" || op == "window.scene_identifier")
            return CommandResult(nlohmann::json(nullptr));
        if (op == "window.label")
            return CommandResult(nlohmann::json(window.label()));
        // The full state is fetched only once no earlier name has matched. A nullopt from here is
        // the answer for an unknown "window." command.
        return window_query(window.state(), op);
    }

    // Reads nothing but the snapshot, so these queries cannot change the window. A further yes/no
    // query needs only a row in the table, pairing its name with a bool member of WindowState.
    static std::optional<CommandResult> window_query(const WindowState& s, const std::string& op) {
        static const std::map<std::string_view, bool WindowState::*> kFlags = {
            {"window.is_visible", &WindowState::visible},
            {"window.is_minimized", &WindowState::minimized},
            {"window.is_maximized", &WindowState::maximized},
            {"window.is_focused", &WindowState::focused},
            {"window.is_fullscreen", &WindowState::fullscreen},
            {"window.is_decorated", &WindowState::decorated},
            {"window.is_resizable", &WindowState::resizable},
            {"window.is_maximizable", &WindowState::maximizable},
            {"window.is_minimizable", &WindowState::minimizable},
            {"window.is_closable", &WindowState::closable},
            {"window.is_enabled", &WindowState::enabled},
            {"window.is_always_on_top", &WindowState::always_on_top},
        };
        if (auto flag = kFlags.find(op); flag != kFlags.end())
            return CommandResult(nlohmann::json(s.*flag->second));
        if (op == "window.title")
            return CommandResult(nlohmann::json(s.title));
        if (op == "window.inner_size")
            return CommandResult(size_json(s.inner));
        if (op == "window.outer_size")
            return CommandResult(size_json(s.outer));
        if (op == "window.inner_position" || op == "window.outer_position") {
            // Null lets the page tell an unknown position from a window really at 0,0. The size
            // queries above need no such test, as sizes are known even then.
            if (!s.position_known)
                return CommandResult(nlohmann::json(nullptr));
            return CommandResult(position_json(op == "window.inner_position" ? s.inner : s.outer));
        }
        if (op == "window.scale_factor")
            return CommandResult(nlohmann::json(s.scale_factor));
        if (op == "window.theme")
            return CommandResult(nlohmann::json(s.dark ? "dark" : "light"));
        return std::nullopt;
    }

    // The window's one web view, labelled as its window.
    static std::optional<CommandResult> webview_operation(App& app, Window& window, const std::string& op) {
        if (op == "webview.list") {
            // Having bounds is what counts as having a web view, so a window without one is
            // missing here although window.list names it.
            nlohmann::json list = nlohmann::json::array();
            for (const auto& label : app.window_labels())
                if (Window* each = app.get_window(label); each && each->webview_bounds())
                    list.push_back({{"label", label}, {"window", label}});
            return CommandResult(std::move(list));
        }
        if (op == "webview.position" || op == "webview.size") {
            const auto bounds = window.webview_bounds();
            // Unlike the monitor queries, a missing view is reported as an error and not as null.
            if (!bounds)
                return CommandResult(make_error("window " + window.label() + " shows no web view"));
            return CommandResult(op == "webview.position" ? position_json(*bounds) : size_json(*bounds));
        }
        if (op == "webview.internal_toggle_devtools") {
            // The build's setting is tested first, so a build without developer tools refuses
            // before the window is asked; the window may still refuse on its own.
            if (!app.context().developer_tools)
                return CommandResult(make_error("developer tools are not available in this build"));
            return done(window.toggle_devtools());
        }
        return std::nullopt;
    }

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
        // One window, `main`: the shell has no way to open another.
        if (op == "app.supports_multiple_windows")
            return CommandResult(nlohmann::json(false));
        if (op == "app.exit") {
            // This only asks the loop to finish, so control returns and the command still gets its
            // null result. The exit code is fixed at 0; a page cannot choose another.
            app.exit(0);
            return CommandResult(nlohmann::json(nullptr));
        }
        return std::nullopt;
    }

    // Source of the token that goes with the work posted in start(). It is the facility's only
    // member, as the helpers compute everything from the app and window passed in.
    base::Lifetime m_lifetime;
};

} // namespace

std::unique_ptr<Facility> make_window_facility() {
    return std::make_unique<WindowFacility>();
}

} // namespace quorvane::shell
