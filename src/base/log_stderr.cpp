#include <cstdlib>

#include "base/log.h"

// Windows has no GLib: every message goes to standard error.
namespace quorvane::log {

void write(Level level, std::string_view domain, std::string_view message) noexcept {
    if (level == Level::Debug && !detail::debug_wanted(domain, std::getenv("G_MESSAGES_DEBUG")))
        return;
    detail::write_stderr_line(message);
}

} // namespace quorvane::log
