/*
 * Sends update operations to the updater facility as a page's call would, with fakes for the
 * updater and for the world around it. Both fakes refer to one Offer: it decides what they answer,
 * and it collects what they are asked to do in one ordered list. A test sets the offer, makes a
 * call, serves the UI runner until the reply comes, and then compares the answer and the list.
 */
#include "app/updater_facility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <thread>

#include "result_matchers.h"
#include "shell_fakes.h"

namespace quorvane::update {
namespace {

using test_support::FailedWith;
using test_support::Succeeded;

using ::testing::ElementsAre;

// An updater that offers what the test says and records what it is asked to do.
struct Offer {
    // Left empty, check() still succeeds and reports that there is no update.
    std::optional<Update> update;
    // Success by default. An error put here makes create_updater() fail, so no updater exists and
    // no "check" is recorded.
    Result<> init;
    // One list for updater and world, so the order between their steps shows as well, such as "arm
    // relaunch" coming before "install".
    std::vector<std::string> events;
    bool check_throws = false;
};

class FakeUpdater final : public AppUpdater {
public:
    explicit FakeUpdater(Offer& offer) : m_offer(offer) {}
    Result<std::optional<Update>> check() override {
        m_offer.events.push_back("check");
        // Thrown after the event is recorded, and thrown rather than returned, because a returned
        // error would take the ordinary failure path.
        if (m_offer.check_throws)
            throw std::runtime_error("the answer cannot be read");
        return m_offer.update;
    }
    Result<std::shared_ptr<PackageFile>> download(const Update& update) override {
        m_offer.events.push_back("download " + update.version);
        // The version travels on through the steps: "1.0.8" here gives "prepare 1.0.8", then the
        // path "staging 1.0.8", and at last the event "install staging 1.0.8".
        return std::make_shared<PackageFile>("no folder", update.version);
    }
    Result<std::filesystem::path> prepare(const PackageFile& package) override {
        m_offer.events.push_back("prepare " + package.version());
        return std::filesystem::path("staging " + package.version());
    }
    Result<> install(const std::filesystem::path& prepared) override {
        m_offer.events.push_back("install " + prepared.string());
        return {};
    }
    void discard(const std::filesystem::path& prepared) override {
        m_offer.events.push_back("discard " + prepared.string());
    }

private:
    Offer& m_offer;
};

class FakeWorld final : public UpdateCycleWorld {
public:
    explicit FakeWorld(Offer& offer) : m_offer(offer) {}
    Result<std::unique_ptr<AppUpdater>> create_updater() override {
        if (!m_offer.init)
            return std::unexpected(m_offer.init.error());
        // Each updater is new, but what it records goes to the shared offer and outlives it.
        return std::make_unique<FakeUpdater>(m_offer);
    }
    // Stopping and restarting the engine record nothing themselves. A stop shows in the events
    // only through the line logged about it.
    bool stop_engine() override { return true; }
    bool restart_engine() override { return true; }
    Result<> arm_relaunch(const std::filesystem::path&) override {
        m_offer.events.push_back("arm relaunch");
        return {};
    }
    void disarm_relaunch() override {}
    void log(std::string_view message) override { m_offer.events.push_back("log " + std::string(message)); }
    std::optional<std::string> skip_reason(std::string_view) override { return std::nullopt; }
    void remember_skip(std::string_view, std::string_view) override {}

private:
    Offer& m_offer;
};

class UpdaterFacilityTest : public ::testing::Test {
protected:
    shell::CommandResult call(const std::string& operation) {
        return call_on(*facility,
                       {operation, nlohmann::json::object(), "main", "quorvane://app/index.html", true});
    }
    // Starts the operation and serves the UI runner until its answer has come there.
    shell::CommandResult call_on(shell::Facility& on, const shell::Invocation& invocation) {
        // Empty until the reply runs, which ends the loop below and tells a missing answer from a
        // failed one.
        std::optional<shell::CommandResult> answered;
        shell::Reply reply = [&](shell::CommandResult result) { answered = std::move(result); };
        EXPECT_TRUE(on.start(app, window, invocation, reply)) << invocation.command;
        // Only a round that found nothing to run sleeps, for 1 ms, so an answer that never comes
        // fails the test after roughly ten seconds instead of hanging it.
        for (int i = 0; i < 10'000 && !answered; ++i) {
            if (app.ui.run_until_idle() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(answered.has_value()) << invocation.command;
        // A missing answer becomes an error, so the caller's matcher fails on it and no empty
        // optional is read.
        return answered.value_or(make_error("not answered"));
    }
    // Declared before the facility, whose world refers to it. Members are destroyed in reverse
    // order, so the facility goes first, then the app, then the log the app was built with.
    Offer offer;
    test_support::Log log;
    test_support::FakeApp app{log};
    test_support::FakeWindow& window = app.add_window("main");
    // The world gets the offer by reference, so a test can change the offer between two calls to
    // the same facility.
    std::unique_ptr<shell::Facility> facility =
        make_updater_facility([this](shell::App&) { return std::make_unique<FakeWorld>(offer); });
};

TEST_F(UpdaterFacilityTest, CheckAnswersTheOfferOrNull) {
    auto none = call("updater.check");
    ASSERT_THAT(none, Succeeded());
    // No update is a successful JSON null, not an error.
    EXPECT_EQ(*none, nullptr);

    offer.update = Update{"1.0.8", "Faster start", "2026-12-01T10:00:00Z", "https://u/p", "sig"};
    auto offered = call("updater.check");
    ASSERT_THAT(offered, Succeeded());
    // The whole object is compared, so the download address and the signature must not appear in
    // the answer.
    EXPECT_EQ(
        *offered,
        (nlohmann::json{{"version", "1.0.8"}, {"notes", "Faster start"}, {"date", "2026-12-01T10:00:00Z"}}));
    // Taken by reference: a by-value parameter here trips GCC 12 into a false "may be used uninitialized".
    shell::Reply untouched = [](shell::CommandResult&&) {};
    // A command of another facility is declined by returning false, and the reply must not be
    // moved from, so that the caller can still use it.
    EXPECT_FALSE(
        facility->start(app, window, {"store.get", nlohmann::json::object(), "main", "", true}, untouched));
    EXPECT_TRUE(untouched);
}

TEST_F(UpdaterFacilityTest, InstallGoesThroughTheCyclesStepsAndNeedsADownloadFirst) {
    offer.update = Update{"1.0.8", "", "", "https://u/p", "sig"};
    // An update is on offer, but nothing has been downloaded yet. The exact event list further
    // down begins with "check", which shows that this refused call recorded no step.
    auto early = call("updater.install");
    ASSERT_THAT(early, FailedWith("no downloaded update to install"));

    ASSERT_THAT(call("updater.download_and_install"), Succeeded());
    EXPECT_THAT(offer.events,
                ElementsAre("check", "download 1.0.8", "prepare 1.0.8", "log engine stopped for install",
                            "arm relaunch", "log installing...", "install staging 1.0.8", "log install ok"));

    offer.update.reset();
    // A second facility with its own empty offer, so neither the update nor the download made
    // above can reach it.
    Offer none;
    auto without_offer =
        make_updater_facility([&none](shell::App&) { return std::make_unique<FakeWorld>(none); });
    auto nothing = call_on(*without_offer, {"updater.download", nlohmann::json::object(), "main", "", true});
    ASSERT_FALSE(nothing);
    // The same empty offer that "updater.check" answers with null is an error for a download,
    // which has nothing to fetch.
    EXPECT_EQ(nothing.error().message, "no update available");

    // The error from creating the updater must reach the page with its text unchanged.
    offer.init = make_error("update endpoint is not HTTPS: http://x/latest.json");
    auto failed = call("updater.check");
    ASSERT_THAT(failed, FailedWith("update endpoint is not HTTPS: http://x/latest.json"));
}

// One operation at a time, the background cycle's included: a call while one runs is turned away at
// once, costing neither a thread nor a request.
TEST_F(UpdaterFacilityTest, ACallWhileAnOperationRunsIsRejected) {
    offer.update = Update{"1.0.8", "", "", "https://u/p", "sig"};
    {
        // Held by the test in place of a running operation, and let go at the end of this block.
        const auto running = try_begin_operation();
        ASSERT_TRUE(running);
        EXPECT_FALSE(try_begin_operation());
        // The refusal comes through the reply: call() also expects start() to return true, so the
        // command counts as taken even when it is turned away.
        for (const char* operation : {"updater.check", "updater.download", "updater.install"})
            EXPECT_THAT(call(operation), FailedWith("an update operation is already running")) << operation;
        EXPECT_TRUE(offer.events.empty());
    }
    ASSERT_THAT(call("updater.check"), Succeeded());
    EXPECT_THAT(offer.events, ElementsAre("check"));
    // Each call let go of it when it ended.
    EXPECT_TRUE(try_begin_operation());
}

// The page's call ends with an error the page can show, instead of waiting forever for work that ended
// in an exception.
TEST_F(UpdaterFacilityTest, WorkThatThrowsIsAnsweredWithAnError) {
    offer.check_throws = true;
    ::testing::internal::CaptureStderr();
    const shell::CommandResult result = call("updater.check");
    // The exception's own text goes to standard error, while the page gets a fixed message without
    // it.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("the answer cannot be read"));
    EXPECT_THAT(result, FailedWith("the update failed unexpectedly"));
}

} // namespace
} // namespace quorvane::update
