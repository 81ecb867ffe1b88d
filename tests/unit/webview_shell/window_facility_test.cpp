/*
 * Drives the window facility through invoke and compares its answers, and what the fake window
 * recorded, with fixed expectations. Apart from the outer_bounds test, each test builds a fake app
 * with a log, adds the window "main" and sets what the fake should report. An answer takes one of
 * three forms: nothing when the command is not the facility's, a JSON value, or an error with a
 * message. The helpers query and failure peel these layers off, so the tests that use them compare
 * plain JSON or plain message text.
 */
#include "webview_shell/window_facility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fakes.h"

namespace quorvane::shell {
namespace {

using test_support::FakeApp;
using test_support::Log;

// One row of the table below. A row sets either value or error, and the loop looks at error first.
struct Call {
    std::string command;
    // A row that writes {} here holds a null JSON value, which the loop turns into an empty object
    // before the call.
    nlohmann::json args;
    // What the facility answers: a value, an error message, or "not mine" (nullopt).
    std::optional<nlohmann::json> value;
    // When set, the call must fail with exactly this message, and value is not looked at.
    std::optional<std::string> error;
    // What the fake window must have recorded. It is empty for queries and also for refused
    // arguments, which shows that a bad call never reached the window.
    std::vector<std::string> log;
};

// In the value column nullptr means success with a JSON null, while {} means that no value is
// expected. The x of 18446744073709551615 is the largest unsigned 64-bit number: converted to a
// signed one it would become -1, which lies inside the allowed range, so the check has to refuse
// it before any such conversion.
TEST(WindowFacilityTest, ActsOnTheCallingWindowAndChecksArguments) {
    const std::vector<Call> calls = {
        {"window.show", {}, nullptr, {}, {"show"}},
        {"window.internal_toggle_maximize", {}, nullptr, {}, {"toggle_maximize"}},
        {"window.set_title", {{"title", "Inbox"}}, nullptr, {}, {"set_title Inbox"}},
        {"window.set_title", {}, {}, "missing required argument 'title'", {}},
        {"window.set_size", {{"width", 800}, {"height", 600}}, nullptr, {}, {"set_size"}},
        {"window.set_size", {{"width", 800}}, {}, "missing required argument 'height'", {}},
        {"window.set_position",
         {{"x", 100001}, {"y", 0}},
         {},
         "invalid argument 'x': expected an integer from -100000 to 100000",
         {}},
        {"window.set_position",
         nlohmann::json::parse(R"({"x": 18446744073709551615, "y": 0})"),
         {},
         "invalid argument 'x': expected an integer from -100000 to 100000",
         {}},
        {"window.set_position",
         {{"x", 1.5}, {"y", 0}},
         {},
         "invalid argument 'x': expected an integer from -100000 to 100000",
         {}},
        {"window.label", {}, "main", {}, {}},
        {"app.version", {}, "1.2.3", {}, {}},
        {"app.platform_version", {}, "WebKitGTK 2.40.0", {}, {}},
    };
    // Each row gets its own log, app and facility, so a recorded action can only come from that
    // row's call.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        Log log;
        FakeApp app(log);
        app.mutable_context().version = "1.2.3";
        app.mutable_context().platform_version = "WebKitGTK 2.40.0";
        auto& window = app.add_window("main");
        auto facility = make_window_facility();
        const Invocation call{c.command, c.args.is_null() ? nlohmann::json::object() : c.args, "main", "",
                              true};
        auto result = facility->invoke(app, window, call);
        // The outer optional says whether the facility took the command at all; the inner layer
        // holds the value or the error. This check must come first, as the lines below reach
        // through the optional.
        ASSERT_TRUE(result.has_value());
        if (c.error) {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error().message, *c.error);
        } else {
            ASSERT_TRUE(result->has_value()) << result->error().message;
            // The first star opens the optional, the second the answer inside it.
            EXPECT_EQ(**result, *c.value);
        }
        EXPECT_EQ(log, c.log);
    }
}

// Once told to fail, the fake window's own error text must come back unchanged in the facility's
// answer.
TEST(WindowFacilityTest, PassesOnTheWindowsErrorAndLeavesOtherAreasAlone) {
    Log log;
    FakeApp app(log);
    auto& window = app.add_window("main");
    window.fail("maximize");
    auto facility = make_window_facility();
    auto failed = facility->invoke(app, window,
                                   Invocation{"window.maximize", nlohmann::json::object(), "main", "", true});
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error().message, "maximize failed");

    // The two unknown operations carry a prefix the facility does serve, yet they are declined
    // like "store.get" and not answered with an error. "windowshow" has no dot, so matching on the
    // word "window" alone would wrongly claim it.
    for (const char* other : {"store.get", "window.no_such_operation", "app.no_such_query", "windowshow"})
        EXPECT_FALSE(
            facility->invoke(app, window, Invocation{other, nlohmann::json::object(), "main", "", true}))
            << other;

    // Looked at before the call too, so that the later check proves "app.exit" set the flag.
    EXPECT_FALSE(app.exit_requested());
    auto exited =
        facility->invoke(app, window, Invocation{"app.exit", nlohmann::json::object(), "main", "", true});
    ASSERT_TRUE(exited && exited->has_value());
    EXPECT_TRUE(app.exit_requested());
}

// Runs one operation on the window "main" of `app` and returns its value, failing the test on an error.
nlohmann::json query(FakeApp& app, const std::string& command,
                     nlohmann::json args = nlohmann::json::object()) {
    // A new facility for each call, so nothing carries over between queries except what the app
    // and its window hold.
    auto facility = make_window_facility();
    auto result = facility->invoke(app, *app.get_window("main"), Invocation{command, args, "main", "", true});
    if (!result) {
        // ADD_FAILURE records the failure and goes on, where an ASSERT could not be used because
        // the function returns a value. The caller then gets a JSON null; the test has failed
        // already, even if null is what it expected.
        ADD_FAILURE() << command << " is not the facility's";
        return {};
    }
    if (!result->has_value()) {
        ADD_FAILURE() << command << ": " << result->error().message;
        return {};
    }
    return **result;
}

// The counterpart of query: runs one operation that must fail and returns the error's message. A
// command that is declined and one that succeeds both fail the test, and the caller gets an empty
// string.
std::string failure(FakeApp& app, const std::string& command,
                    nlohmann::json args = nlohmann::json::object()) {
    auto facility = make_window_facility();
    auto result = facility->invoke(app, *app.get_window("main"), Invocation{command, args, "main", "", true});
    if (!result || result->has_value()) {
        ADD_FAILURE() << command << " did not fail";
        return {};
    }
    return result->error().message;
}

// The extents are given as left, right, top, bottom. In the first case x is 100 - 2 = 98, y is 50
// - 30 = 20, the width 800 + 2 + 3 = 805 and the height 600 + 30 + 4 = 634.
TEST(WindowFacilityTest, OuterBoundsGrowTheClientAreaByTheFrame) {
    EXPECT_EQ(outer_bounds(Rect{100, 50, 800, 600}, FrameExtents{2, 3, 30, 4}), (Rect{98, 20, 805, 634}));
    EXPECT_EQ(outer_bounds(Rect{100, 50, 800, 600}, FrameExtents{}), (Rect{100, 50, 800, 600}));
    // A negative extent is nobody's frame.
    EXPECT_EQ(outer_bounds(Rect{0, 0, 10, 10}, FrameExtents{-5, 1, -5, 1}), (Rect{0, 0, 11, 11}));
}

TEST(WindowFacilityTest, AnswersWhatTheWindowReportsOfItself) {
    Log log;
    FakeApp app(log);
    auto& window = app.add_window("main");
    // A reference into the fake, so the changes made further down are seen by the queries that
    // follow them.
    WindowState& s = window.fake_state;
    s.title = "Inbox";
    s.inner = Rect{110, 80, 800, 600};
    // Gives x 110 - 10 = 100, y 80 - 30 = 50, width 800 + 20 = 820 and height 600 + 40 = 640, the
    // numbers expected of the outer queries below.
    s.outer = outer_bounds(s.inner, FrameExtents{10, 10, 30, 10});
    s.scale_factor = 2;
    s.visible = true;
    s.fullscreen = true;
    s.decorated = false;
    s.closable = false;
    s.always_on_top = true;
    s.dark = true;

    EXPECT_EQ(query(app, "window.inner_position"), (nlohmann::json{{"x", 110}, {"y", 80}}));
    EXPECT_EQ(query(app, "window.outer_position"), (nlohmann::json{{"x", 100}, {"y", 50}}));
    EXPECT_EQ(query(app, "window.inner_size"), (nlohmann::json{{"width", 800}, {"height", 600}}));
    EXPECT_EQ(query(app, "window.outer_size"), (nlohmann::json{{"width", 820}, {"height", 640}}));
    EXPECT_EQ(query(app, "window.scale_factor"), 2.0);
    EXPECT_EQ(query(app, "window.theme"), "dark");
    // Flags that were not assigned above, such as minimized or resizable, show the defaults of the
    // fake's state.
    const std::map<std::string, bool> flags = {
        {"window.is_visible", true},   {"window.is_minimized", false},  {"window.is_maximized", false},
        {"window.is_focused", false},  {"window.is_fullscreen", true},  {"window.is_decorated", false},
        {"window.is_resizable", true}, {"window.is_maximizable", true}, {"window.is_minimizable", true},
        {"window.is_closable", false}, {"window.is_enabled", true},     {"window.is_always_on_top", true},
    };
    for (const auto& [command, expected] : flags)
        EXPECT_EQ(query(app, command), expected) << command;
    EXPECT_EQ(query(app, "window.list"),
              (nlohmann::json::array({{{"label", "main"}, {"title", "Inbox"}, {"visible", true}}})));
    // The answer here is a JSON null, which differs from an error or a declined command: query
    // would fail the test on either of those.
    EXPECT_EQ(query(app, "window.activity_name"), nullptr);
    EXPECT_EQ(query(app, "window.scene_identifier"), nullptr);
    EXPECT_EQ(query(app, "app.supports_multiple_windows"), false);

    // Where the display keeps positions to itself (Wayland) there are sizes but no positions.
    s.position_known = false;
    // The rectangles in the state are left as they were, so the null positions below come from
    // position_known alone.
    s.dark = false;
    EXPECT_EQ(query(app, "window.inner_position"), nullptr);
    EXPECT_EQ(query(app, "window.outer_position"), nullptr);
    EXPECT_EQ(query(app, "window.outer_size"), (nlohmann::json{{"width", 820}, {"height", 640}}));
    EXPECT_EQ(query(app, "window.theme"), "light");
}

TEST(WindowFacilityTest, MonitorsAndThePointerAsTheDesktopHasThem) {
    Log log;
    FakeApp app(log);
    auto& window = app.add_window("main");
    // Two monitors side by side, the right one at twice the scale, with a panel on the left one.
    window.fake_desktop.monitors = {
        Monitor{"DP-1", Rect{0, 0, 1920, 1080}, Rect{0, 32, 1920, 1048}, 1},
        Monitor{"", Rect{1920, 0, 1280, 720}, Rect{1920, 0, 1280, 720}, 2},
    };
    // An index into the list of monitors, so 1 picks the right one. The primary index stays unset
    // until later in the test.
    window.fake_desktop.current = 1;
    const nlohmann::json left = {{"name", "DP-1"},
                                 {"position", {{"x", 0}, {"y", 0}}},
                                 {"size", {{"width", 1920}, {"height", 1080}}},
                                 {"work_area", {{"x", 0}, {"y", 32}, {"width", 1920}, {"height", 1048}}},
                                 {"scale_factor", 1}};
    // A monitor whose name is empty is reported with a null name, not with an empty string.
    const nlohmann::json right = {{"name", nullptr},
                                  {"position", {{"x", 1920}, {"y", 0}}},
                                  {"size", {{"width", 1280}, {"height", 720}}},
                                  {"work_area", {{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 720}}},
                                  {"scale_factor", 2}};
    EXPECT_EQ(query(app, "window.available_monitors"), nlohmann::json::array({left, right}));
    EXPECT_EQ(query(app, "window.current_monitor"), right);
    // No primary monitor on this desktop, and no pointer to be seen.
    EXPECT_EQ(query(app, "window.primary_monitor"), nullptr);
    EXPECT_EQ(query(app, "window.cursor_position"), nullptr);
    window.fake_desktop.primary = 0;
    window.fake_desktop.cursor = Point{5, 6};
    EXPECT_EQ(query(app, "window.primary_monitor"), left);
    EXPECT_EQ(query(app, "window.cursor_position"), (nlohmann::json{{"x", 5}, {"y", 6}}));

    // A monitor owns its left and top edge but not its right and bottom one: x 1919.9 is still
    // left, 1920 already right, and 3200 = 1920 + 1280 is outside. Fractions must be compared as
    // they are, since -0.5 cut to an integer would become 0 and hit the left monitor. The full
    // bounds count, not the work area, so (0, 0) matches although the panel covers it.
    const struct {
        nlohmann::json x, y, expected;
    } points[] = {
        {0, 0, left},        {1919, 1079, left},    {1919.9, 500, left},  {1920, 0, right},
        {3199, 719, right},  {3200, 0, nullptr},    {2000, 720, nullptr}, {-1, 0, nullptr},
        {-0.5, 10, nullptr}, {1000, 1080, nullptr},
    };
    for (const auto& p : points)
        EXPECT_EQ(query(app, "window.monitor_from_point", {{"x", p.x}, {"y", p.y}}), p.expected)
            << p.x << "," << p.y;
    // Unlike window.set_position, this query takes fractions, so its message speaks of a number
    // and not of an integer. A string of digits is not converted, and an explicit null is an
    // invalid argument, not a missing one.
    const struct {
        nlohmann::json args;
        const char* error;
    } bad[] = {
        {{{"x", 1}}, "missing required argument 'y'"},
        {{{"x", "1"}, {"y", 1}}, "invalid argument 'x': expected a number from -100000 to 100000"},
        {{{"x", 1}, {"y", 1e9}}, "invalid argument 'y': expected a number from -100000 to 100000"},
        {{{"x", nullptr}, {"y", 1}}, "invalid argument 'x': expected a number from -100000 to 100000"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(failure(app, "window.monitor_from_point", b.args), b.error) << b.args.dump();
}

TEST(WindowFacilityTest, WebViewAndItsDeveloperTools) {
    Log log;
    FakeApp app(log);
    auto& window = app.add_window("main");
    EXPECT_EQ(query(app, "webview.list"), nlohmann::json::array());
    // Without a web view the list is merely empty, whereas asking for the size of one is an error.
    EXPECT_EQ(failure(app, "webview.size"), "window main shows no web view");
    window.fake_webview = Rect{0, 40, 1280, 820};
    EXPECT_EQ(query(app, "webview.list"), (nlohmann::json::array({{{"label", "main"}, {"window", "main"}}})));
    EXPECT_EQ(query(app, "webview.position"), (nlohmann::json{{"x", 0}, {"y", 40}}));
    EXPECT_EQ(query(app, "webview.size"), (nlohmann::json{{"width", 1280}, {"height", 820}}));

    EXPECT_EQ(failure(app, "webview.internal_toggle_devtools"),
              "developer tools are not available in this build");
    // The refused call must not have reached the window, and the queries before it must have left
    // no record either.
    EXPECT_TRUE(log.empty());
    // The facility reads this setting when it is called, so a change after the window was added
    // takes effect.
    app.mutable_context().developer_tools = true;
    EXPECT_EQ(query(app, "webview.internal_toggle_devtools"), nullptr);
    EXPECT_EQ(log, (Log{"toggle_devtools"}));
}

} // namespace
} // namespace quorvane::shell
