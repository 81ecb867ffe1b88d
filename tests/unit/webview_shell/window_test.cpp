/*
 * Runs calls on a FakeWindow through the Window interface and checks the tests that come before
 * the window's own work: whether the window still exists, whether the size is positive and whether
 * the address is a URL. A refused call must return its fixed message and leave the log empty; an
 * accepted one must leave exactly one entry.
 */
#include "webview_shell/window.h"

#include <functional>
#include <gtest/gtest.h>

#include "shell_fakes.h"

namespace quorvane::shell {
namespace {

using test_support::FakeWindow;
using test_support::Log;

// The checks every window shares run before the window's own work, which never sees a refused call.
TEST(WindowTest, RefusesBeforeTheWindowsOwnWork) {
    struct Case {
        const char* name;
        bool gone;
        std::function<Result<>(Window&)> call;
        const char* error; // nullptr: passes through to the window
        // Each row sets either error or logged. A row with neither would build a Log entry from a
        // null pointer.
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"navigate", false, [](Window& w) { return w.navigate("https://mail.example.com/"); }, nullptr,
         "navigate https://mail.example.com/"},
        {"navigate to text that is no URL", false, [](Window& w) { return w.navigate("mail.example.com"); },
         "cannot navigate to 'mail.example.com': not a URL", nullptr},
        {"set_size", false, [](Window& w) { return w.set_size(640, 480); }, nullptr, "set_size"},
        {"set_size to nothing", false, [](Window& w) { return w.set_size(0, 480); }, "size must be positive",
         nullptr},
        {"set_size below nothing", false, [](Window& w) { return w.set_size(640, -1); },
         "size must be positive", nullptr},
        {"show a window that is gone", true, [](Window& w) { return w.show(); }, "window is gone", nullptr},
        {"navigate a window that is gone", true,
         [](Window& w) { return w.navigate("https://mail.example.com/"); }, "window is gone", nullptr},
        {"toggle_maximize a window that is gone", true, [](Window& w) { return w.toggle_maximize(); },
         "window is gone", nullptr},
        {"eval in a window that is gone", true, [](Window& w) { return w.eval("1"); }, "window is gone",
         nullptr},
    };
    // Every row gets its own log and window, since a vanished window stays unusable for the calls
    // after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        FakeWindow window("main", log);
        if (c.gone)
            window.vanish();
        const Result<> result = c.call(window);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, c.error);
            // The error alone would not show that the window's own work was skipped.
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(log, Log{c.logged});
        }
    }
}

} // namespace
} // namespace quorvane::shell
