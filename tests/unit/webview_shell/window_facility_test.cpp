/*
 * Sends named commands to the facility made by make_window_facility() and checks both what it
 * answers and what reaches the window. The answer has two layers: an empty optional says the
 * command is not the facility's, and inside it is a result that holds a JSON value or an error.
 * FakeApp and its windows write their calls to a Log, which shows whether a command was carried
 * out or stopped at its arguments.
 */
#include "webview_shell/window_facility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fakes.h"

namespace quorvane::shell {
namespace {

using test_support::FakeApp;
using test_support::Log;

struct Call {
    std::string command;
    nlohmann::json args;
    // What the facility answers: a value, an error message, or "not mine" (nullopt).
    std::optional<nlohmann::json> value;
    // When this is set the row expects a failure and value is not looked at; otherwise value must
    // be set, with a JSON null for commands that answer nothing.
    std::optional<std::string> error;
    std::vector<std::string> log;
};

TEST(WindowFacilityTest, ActsOnTheCallingWindowAndChecksArguments) {
    const std::vector<Call> calls = {
        {"window.show", {}, nullptr, {}, {"show"}},
        {"window.internal_toggle_maximize", {}, nullptr, {}, {"toggle_maximize"}},
        {"window.set_title", {{"title", "Inbox"}}, nullptr, {}, {"set_title Inbox"}},
        {"window.set_title", {}, {}, "missing required argument 'title'", {}},
        {"window.set_size", {{"width", 800}, {"height", 600}}, nullptr, {}, {"set_size"}},
        {"window.set_size",
         {{"width", 800}},
         {},
         "missing or invalid argument 'height': expected an integer",
         {}},
        {"window.set_position", {{"x", 100001}, {"y", 0}}, {}, "argument 'x' is out of range", {}},
        {"window.set_position",
         {{"x", 1.5}, {"y", 0}},
         {},
         "missing or invalid argument 'x': expected an integer",
         {}},
        {"window.label", {}, "main", {}, {}},
        {"app.version", {}, "1.2.3", {}, {}},
        {"app.platform_version", {}, "WebKitGTK 2.40.0", {}, {}},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        // A new log, app and facility for each row, so the log holds the calls of that row alone.
        Log log;
        FakeApp app(log);
        app.mutable_context().version = "1.2.3";
        app.mutable_context().platform_version = "WebKitGTK 2.40.0";
        auto& window = app.add_window("main");
        auto facility = make_window_facility();
        // Rows without arguments leave args as JSON null; the facility is given an empty object
        // instead, so that it sees a missing argument and not a missing object.
        const Invocation call{c.command, c.args.is_null() ? nlohmann::json::object() : c.args, "main", "",
                              true};
        auto result = facility->invoke(app, window, call);
        // The outer layer: the facility must claim the command, even when it then refuses the
        // arguments.
        ASSERT_TRUE(result.has_value());
        if (c.error) {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error().message, *c.error);
        } else {
            ASSERT_TRUE(result->has_value()) << result->error().message;
            // The first star opens the optional, the second the result.
            EXPECT_EQ(**result, *c.value);
        }
        // For rows with an error the expected log is empty: arguments are checked before the
        // window is touched.
        EXPECT_EQ(log, c.log);
    }
}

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

    // Unclaimed names give an empty optional, not an error. "windowshow" shows that the dot is
    // part of the match.
    for (const char* other : {"store.get", "window.no_such_operation", "app.no_such_query", "windowshow"})
        EXPECT_FALSE(
            facility->invoke(app, window, Invocation{other, nlohmann::json::object(), "main", "", true}))
            << other;

    EXPECT_FALSE(app.exit_requested());
    auto exited =
        facility->invoke(app, window, Invocation{"app.exit", nlohmann::json::object(), "main", "", true});
    ASSERT_TRUE(exited && exited->has_value());
    EXPECT_TRUE(app.exit_requested());
}

} // namespace
} // namespace quorvane::shell
