#include "webview_shell/crash_backoff.h"

#include <gtest/gtest.h>
#include <vector>

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using Clock = CrashBackoff::Clock;

struct Expected {
    Clock::duration at; // when the web process ends, from the first end
    bool fallback;
    Clock::duration delay;
};

struct Case {
    const char* name;
    std::vector<Expected> steps;
};

TEST(CrashBackoff, ReloadsTwiceThenFallsBackAndSpacesOutTheLoads) {
    const Case cases[] = {
        {"ThreeWithinAMinute", {{0s, false, 0s}, {10s, false, 0s}, {20s, true, 0s}}},
        // Ends spread over more than a minute never reach the fallback.
        {"SpreadOut", {{0s, false, 0s}, {40s, false, 0s}, {80s, false, 0s}, {120s, false, 0s}}},
        // After the fallback, each further end waits twice as long as the one before.
        {"KeepsCrashing",
         {{0s, false, 0s},
          {1s, false, 0s},
          {2s, true, 0s},
          {3s, true, 2s},
          {6s, true, 4s},
          {11s, true, 8s},
          {20s, true, 16s}}},
        // A page that ran a minute past its wait starts afresh.
        {"RecoversAfterAQuietMinute",
         {{0s, false, 0s},
          {1s, false, 0s},
          {2s, true, 0s},
          {3s, true, 2s},
          {66s, false, 0s},
          {67s, false, 0s}}},
        // Inside that minute it does not.
        {"NotQuietLongEnough",
         {{0s, false, 0s}, {1s, false, 0s}, {2s, true, 0s}, {3s, true, 2s}, {64s, true, 4s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrashBackoff backoff;
        const Clock::time_point start = Clock::time_point{} + 1h;
        for (const Expected& step : c.steps) {
            const CrashBackoff::Step got = backoff.crashed(start + step.at);
            EXPECT_EQ(got.fallback, step.fallback) << "at " << step.at.count();
            EXPECT_EQ(got.delay, step.delay) << "at " << step.at.count();
        }
    }
}

TEST(CrashBackoff, WaitsNeverExceedFiveMinutes) {
    CrashBackoff backoff;
    Clock::time_point now = Clock::time_point{} + 1h;
    Clock::duration longest{0};
    for (int i = 0; i < 40; ++i) {
        const auto step = backoff.crashed(now);
        longest = std::max(longest, step.delay);
        // Each end comes right after its load.
        now += step.delay + 1s;
    }
    EXPECT_EQ(longest, CrashBackoff::kLongestDelay);
}

} // namespace
} // namespace quorvane::shell
