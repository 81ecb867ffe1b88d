#pragma once

#include <chrono>
#include <deque>

namespace quorvane::shell {

// How a window brings its page back after its web content process ended unexpectedly. The first two
// ends within a minute load the page again at once; the third opens the window's fallback page. A page
// that keeps ending from then on is loaded again later each time (2 s, 4 s, 8 s, ... up to 5 minutes
// apart), so a page that crashes on every load cannot keep the machine busy. A page that runs for a
// minute past its last wait without ending starts afresh.
class CrashBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kCrashesBeforeFallback = 3;
    static constexpr std::chrono::seconds kCrashWindow{60};
    static constexpr std::chrono::seconds kFirstDelay{2};
    static constexpr std::chrono::seconds kLongestDelay{300};

    struct Step {
        // Open the fallback page instead of the page that ended.
        bool fallback = false;
        // How long to wait before loading.
        Clock::duration delay{0};
    };

    // The web process ended at `now`.
    Step crashed(Clock::time_point now);

private:
    std::deque<Clock::time_point> m_crashes;
    // Loads since the fallback opened: the next wait doubles each time.
    int m_backing_off = 0;
    Clock::time_point m_last{};
    Clock::duration m_last_delay{0};
};

} // namespace quorvane::shell
