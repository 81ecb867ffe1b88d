#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <string>

#include "base/log.h"

// The messages go through GLib's own journal writer, called directly: a library must not install the
// process's writer function (g_log_set_writer_func), and this one is linked into the executable and into
// each layer beside it. GTK's and WebKit's messages keep GLib's default writer.
namespace quorvane::log {
namespace {

GLogLevelFlags glib_level(Level level) {
    switch (level) {
    case Level::Debug:
        return G_LOG_LEVEL_DEBUG;
    case Level::Info:
        return G_LOG_LEVEL_INFO;
    case Level::Warning:
        return G_LOG_LEVEL_WARNING;
    case Level::Error:
        // G_LOG_LEVEL_ERROR means "abort" to GLib; these are reports, never fatal.
        return G_LOG_LEVEL_CRITICAL;
    }
    return G_LOG_LEVEL_WARNING;
}

// The journal's priorities (syslog's), as GLib's own writer sets them.
const char* priority(Level level) {
    switch (level) {
    case Level::Debug:
        return "7";
    case Level::Info:
        return "6";
    case Level::Warning:
        return "4";
    case Level::Error:
        return "3";
    }
    return "4";
}

bool stderr_is_journal() {
    // Looked at once: standard error does not change hands while the shell runs.
    static const bool journal = g_log_writer_is_journald(fileno(stderr));
    return journal;
}

} // namespace

void write(Level level, std::string_view domain, std::string_view message) noexcept {
    if (level == Level::Debug && !detail::debug_wanted(domain, std::getenv("G_MESSAGES_DEBUG")))
        return;
    if (stderr_is_journal()) {
        try {
            // GLib before 2.74.1 reads these two fields as nul-terminated text.
            const std::string domain_text(domain);
            const std::string message_text(message);
            const GLogField fields[] = {
                {"MESSAGE", message_text.c_str(), -1},
                {"PRIORITY", priority(level), -1},
                {"GLIB_DOMAIN", domain_text.c_str(), -1},
            };
            if (g_log_writer_journald(glib_level(level), fields, G_N_ELEMENTS(fields), nullptr) ==
                G_LOG_WRITER_HANDLED)
                return;
        } catch (...) {
            // No memory for the fields: the plain line below may still get through.
        }
    }
    detail::write_stderr_line(message);
}

} // namespace quorvane::log
