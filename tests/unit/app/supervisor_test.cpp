/*
 * Checks the restart limit against a table of made-up times, then the exact script text built to
 * pass a status or a connect reason to the boot page.
 */
#include "app/supervisor.h"

#include <gtest/gtest.h>

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;
using Clock = RestartBudget::Clock;

TEST(RestartBudget, AllowsThreeRestartsInFiveMinutes) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> at;
        // One entry per time in `at`, in the same order; the loop indexes both by `i`.
        std::vector<bool> allowed;
    };
    // The window's end is exclusive: at exactly 5min the restart at 0s no longer counts, leaving
    // two, so another is allowed.
    const Case cases[] = {
        {"FourthWithinFiveMinutesIsRefused", {0s, 1min, 2min, 4min}, {true, true, true, false}},
        {"OneLeavesTheWindow", {0s, 1min, 2min, 5min}, {true, true, true, true}},
        // A refused restart does not count: the window still ends five minutes after the first.
        {"RefusedDoesNotCount", {0s, 1s, 2s, 3s, 4s, 5min}, {true, true, true, false, false, true}},
        {"FarApart", {0s, 6min, 12min, 18min, 24min}, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new budget for each case, since spent restarts carry over between calls.
        RestartBudget budget;
        const Clock::time_point start = Clock::time_point{} + 1h;
        for (size_t i = 0; i < c.at.size(); ++i)
            EXPECT_EQ(budget.spend(start + c.at[i]), c.allowed[i]) << i;
    }
}

TEST(BootPageScripts, CarryTheTextAsJsonDetail) {
    EXPECT_EQ(
        boot_status_script("Engine stopped"),
        "window.dispatchEvent(new CustomEvent('quorvane:status',{detail:{\"text\":\"Engine stopped\"}}))");
    // Double quotes are escaped for the JSON string; the apostrophe and the closing tag pass
    // through unchanged.
    EXPECT_EQ(boot_connect_script("it's \"taken\"</script>"),
              "window.dispatchEvent(new CustomEvent('quorvane:connect',{detail:{\"reason\":\"it's "
              "\\\"taken\\\"</script>\"}}))");
    // No reason: the page keeps its own text.
    EXPECT_EQ(boot_connect_script(""),
              "window.dispatchEvent(new CustomEvent('quorvane:connect',{detail:{}}))");
}

} // namespace
} // namespace quorvane::app
