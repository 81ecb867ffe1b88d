/*
 * Turns the time of each crash into the next loading step. Crashes are counted in a sliding window
 * until the fallback is reached; from then on a counter of waits takes over, until a long enough
 * quiet spell clears both.
 */
#include "webview_shell/crash_backoff.h"

#include <algorithm>

namespace quorvane::shell {

CrashBackoff::Step CrashBackoff::crashed(Clock::time_point now) {
    // A page that ran a minute past its last wait has recovered.
    if ((m_backing_off > 0 || !m_crashes.empty()) && now - m_last > m_last_delay + kCrashWindow) {
        m_crashes.clear();
        m_backing_off = 0;
    }
    m_last = now;
    if (m_backing_off > 0) {
        // The counter starts at 1, giving 2 s; the ninth wait would be 512 s and is cut to 300.
        // Bounding the shift keeps the product from overflowing.
        const auto doubled = kFirstDelay * (1LL << std::min(m_backing_off - 1, 20));
        m_last_delay = std::min<Clock::duration>(doubled, kLongestDelay);
        ++m_backing_off;
        return {true, m_last_delay};
    }
    m_crashes.push_back(now);
    while (now - m_crashes.front() > kCrashWindow)
        m_crashes.pop_front();
    m_last_delay = Clock::duration(0);
    if (static_cast<int>(m_crashes.size()) < kCrashesBeforeFallback)
        return {false, m_last_delay};
    m_crashes.clear();
    m_backing_off = 1;
    return {true, m_last_delay};
}

} // namespace quorvane::shell
