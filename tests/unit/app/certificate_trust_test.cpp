/*
 * Checks which trust_certificate calls may pin a certificate, running one scripted round per table
 * row. Each round reports the same certificate failure to the main window, then sends a command
 * whose window, page, frame, host or fingerprint may differ from it. The command's result, the
 * stored pins and the log the fake windows share must then agree.
 */
#include "app/certificate_trust.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fakes.h"

namespace quorvane::app {
namespace {

using test_support::FakeApp;
using test_support::Log;

constexpr std::string_view kBootPage = "quorvane://app/index.html";

shell::CertificateFailure failure_of(std::string host, std::string fingerprint) {
    return {
        "https://" + host + "/", host, "untrusted issuer", "CN=" + host, "CN=" + host, "", "", fingerprint};
}

// Only the boot page's click, in the main window's top frame, for the host and certificate it was shown,
// pins anything; every other call is refused and pins and accepts nothing.
TEST(TrustCertificate, PinsOnlyTheShownCertificateForItsHostFromTheBootPage) {
    // Each row after the first changes one field of the first, so a wrong answer points at that
    // field alone.
    struct Case {
        const char* name;
        std::string window, page;
        bool top_frame;
        std::string host, fingerprint;
        bool pinned;
    } cases[] = {
        {"the user's choice", "main", std::string(kBootPage), true, "a.example", "AA:01", true},
        {"another host", "main", std::string(kBootPage), true, "b.example", "AA:01", false},
        {"another certificate", "main", std::string(kBootPage), true, "a.example", "BB:02", false},
        {"no fingerprint", "main", std::string(kBootPage), true, "a.example", "", false},
        {"the server's page", "main", "https://a.example/", true, "a.example", "AA:01", false},
        {"a frame of the boot page", "main", std::string(kBootPage), false, "a.example", "AA:01", false},
        {"another window", "other", std::string(kBootPage), true, "a.example", "AA:01", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each row a state file of its own; the folder is cleared first because
        // pins left by an earlier run would make the refused rows fail.
        const auto folder =
            std::filesystem::path(::testing::TempDir()) / ("certificate-trust-" + std::to_string(++n));
        std::filesystem::remove_all(folder);
        auto state = std::make_shared<settings::SettingsStore>(folder / "state.json");
        Log log;
        FakeApp app(log);
        auto& window = app.add_window("main");
        app.add_window("other");
        // Whatever this logs on the window is dropped below, so the final checks see only what the
        // command did.
        on_certificate_failure(app, *state, window, failure_of("a.example", "AA:01"));
        app.run_posted();
        log.clear();

        shell::CommandDispatcher commands;
        add_certificate_commands(commands, state);
        const shell::Invocation call{"trust_certificate",
                                     {{"host", c.host}, {"fingerprint", c.fingerprint}},
                                     c.window,
                                     c.page,
                                     c.top_frame};
        const auto result = (*commands.find("trust_certificate"))(app, call);
        // FakeApp only queues posted work, so it is run before the log is read; otherwise a late
        // window call would go unnoticed.
        app.run_posted();
        EXPECT_EQ(result.has_value(), c.pinned);
        const auto pins = state->get(kPinnedCertificatesKey);
        if (c.pinned) {
            ASSERT_TRUE(pins);
            EXPECT_EQ(*pins, nlohmann::json({{"a.example", "AA:01"}}));
            // ElementsAre also fixes the order: the certificate is allowed before the page is
            // loaded again.
            EXPECT_THAT(log, ::testing::ElementsAre("allow_certificate a.example AA:01",
                                                    "navigate https://a.example/"));
        } else {
            EXPECT_FALSE(pins);
            EXPECT_THAT(log, ::testing::IsEmpty());
        }
    }
}

} // namespace
} // namespace quorvane::app
