#include "base/log.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace quorvane::log {
namespace {

// Standard error that is not the journal gets the bare text and a line feed, as the shell's lines always
// read; debug messages only for the domains G_MESSAGES_DEBUG names.
TEST(Log, StandardErrorGetsTheBareLine) {
    ::unsetenv("G_MESSAGES_DEBUG");
    ::testing::internal::CaptureStderr();
    error(kApp, "error while building Quorvane desktop: no display");
    warning(kTray, "tray: cannot publish the status notifier item: taken");
    debug(kEngine, "not shown");
    write(Level::Info, kShell, "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error while building Quorvane desktop: no display\n"
              "tray: cannot publish the status notifier item: taken\n\n");

    ::setenv("G_MESSAGES_DEBUG", "quorvane-engine", 1);
    ::testing::internal::CaptureStderr();
    debug(kEngine, "shown");
    debug(kUpdate, "not shown");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown\n");
    ::unsetenv("G_MESSAGES_DEBUG");
}

TEST(Log, DebugDomainsAreReadAsGLibReadsThem) {
    struct Case {
        const char* value;
        bool wanted;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"all", true},
        {"quorvane-engine", true},
        {"Gtk quorvane-engine", true},
        {"Gtk,quorvane-engine", true},
        {"quorvane-engine-extra", false},
        {"quorvane", false},
        {"Gtk GLib", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::debug_wanted(kEngine, c.value), c.wanted) << (c.value ? c.value : "(unset)");
}

} // namespace
} // namespace quorvane::log
