#include "app/startup.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

#include "engine/health.h"
#include "manual_task_runner.h"
#include "result_matchers.h"
#include "shell_fakes.h"

namespace quorvane::app {
namespace {

using test_support::FailedWith;
using test_support::Succeeded;

using namespace std::chrono_literals;
using Clock = StartupWorld::Clock;
using test_support::FakeWindow;
using test_support::Log;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Held by the window for its first page until that page can hear it.
constexpr std::string_view kBootFailedEval =
    "eval_in_first_page window.dispatchEvent(new Event('quorvane:boot-failed'))";

// The rest of the shell as the startup sequence sees it, with a clock that moves only when the sequence
// sleeps or probes. Times below are measured from the start of the sequence; nothing before t0 takes
// time, so they are measured from t0 as well.
class FakeWorld final : public StartupWorld {
public:
    struct Probe {
        std::string address;
        Clock::duration at;
    };

    // What the test sets up.
    std::string address{engine::kDefaultServerAddress};
    // Whether something healthy answers at the address at a given time.
    std::function<bool(Clock::duration)> engine_answers = [](Clock::duration) { return false; };
    bool launch_starts_child = true;
    std::optional<Error> create_error;
    Clock::duration probe_cost{0};
    std::optional<Clock::duration> exit_requested_at;
    // A sleep that counts whole milliseconds only, dropping the rest, as a toolkit timer does.
    bool sleep_whole_milliseconds = false;

    // Where the answers come, in place of the main loop.
    test_support::ManualTaskRunner runner;

    // What the sequence did.
    Log log;
    FakeWindow window{"main", log};
    std::vector<std::string> statuses;
    std::vector<Probe> probes;
    std::vector<Clock::duration> sleeps;
    std::optional<std::string> launched_with;
    std::optional<Clock::duration> launched_at;
    bool locality_before_first_probe = false;

    Clock::duration elapsed() const { return m_now - kStart; }

    std::string resolve_server_url() override {
        log.push_back("resolve");
        return address;
    }
    void register_engine_mutex() override { log.push_back("register_engine_mutex"); }
    Result<shell::Window*> create_main_window() override {
        log.push_back("create_main_window");
        if (create_error)
            return std::unexpected(*create_error);
        return &window;
    }
    void wait_for_first_paint(shell::Window& painted, base::OnceTask then) override {
        EXPECT_EQ(&painted, &window);
        log.push_back("paint");
        runner.post(std::move(then));
    }
    Clock::time_point now() override { return m_now; }
    void sleep(Clock::duration duration, base::OnceTask then) override {
        sleep_now(duration);
        runner.post(std::move(then));
    }
    void sleep_now(Clock::duration duration) {
        log.push_back("sleep " +
                      std::to_string(std::chrono::ceil<std::chrono::milliseconds>(duration).count()) + "ms");
        sleeps.push_back(duration);
        // Like the shell's own sleep, it ends at once when an exit has been requested.
        if (exit_requested())
            return;
        if (sleep_whole_milliseconds)
            duration = std::chrono::duration_cast<std::chrono::milliseconds>(duration);
        Clock::time_point until = m_now + duration;
        if (exit_requested_at && kStart + *exit_requested_at > m_now)
            until = std::min(until, kStart + *exit_requested_at);
        m_now = until;
    }
    bool exit_requested() override { return exit_requested_at && elapsed() >= *exit_requested_at; }
    bool is_local_url(const url::Url& address) override {
        if (probes.empty())
            locality_before_first_probe = true;
        return engine::is_local_url(address);
    }
    void probe_health(std::string_view probed, Then<bool> then) override {
        runner.post([this, healthy = probe_now(probed), then = std::move(then)]() mutable { then(healthy); });
    }
    bool probe_now(std::string_view probed) {
        log.push_back("probe");
        probes.push_back({std::string(probed), elapsed()});
        // As the real probe: never healthy where another user's program may get the connection.
        const bool healthy = engine_answers(elapsed()) && !(foreign_from && elapsed() >= *foreign_from);
        m_now += probe_cost;
        return healthy;
    }
    // Kept out of `log`: another user's listener, from the given time on.
    std::optional<Clock::duration> foreign_from;
    int refusal_checks = 0;
    void refuse_local_load(std::string_view address, Then<std::optional<std::string>> then) override {
        runner.post([refusal = refusal_now(address), then = std::move(then)]() mutable { then(refusal); });
    }
    std::optional<std::string> refusal_now(std::string_view) {
        ++refusal_checks;
        if (foreign_from && elapsed() >= *foreign_from)
            return std::string("Another user's program is listening on 127.0.0.1:47831; not connecting");
        return std::nullopt;
    }
    int supervised = 0;
    void supervise_engine(const url::Url&, const std::string&) override { ++supervised; }
    void write_engine_status(std::string_view message) override {
        log.push_back("status " + std::string(message));
        statuses.emplace_back(message);
    }
    void launch_engine(const url::Url& server, Then<bool> then) override {
        log.push_back("launch " + server.href());
        launched_with = server.href();
        launched_at = elapsed();
        runner.post([started = launch_starts_child, then = std::move(then)]() mutable { then(started); });
    }
    // Kept out of `log` so that the sequences above stay as they are; the position shows the order.
    void start_update_task() override {
        ++update_tasks;
        update_task_at = log.size();
    }
    void confirm_start() override { ++confirmed_starts; }
    int update_tasks = 0;
    size_t update_task_at = 0;
    int confirmed_starts = 0;
    // Kept out of the log, whose endings the other tests read: where in the log the tray was built.
    Result<> build_tray() override {
        tray_built_at = log.size();
        tray_before_update = update_tasks == 0;
        if (tray_error)
            return std::unexpected(*tray_error);
        return {};
    }
    std::optional<size_t> tray_built_at;
    bool tray_before_update = false;
    std::optional<Error> tray_error;

    size_t index_of(std::string_view entry) const {
        auto it = std::find(log.begin(), log.end(), entry);
        return it == log.end() ? log.size() : static_cast<size_t>(it - log.begin());
    }
    size_t index_of_prefix(std::string_view prefix) const {
        auto it =
            std::find_if(log.begin(), log.end(), [&](const std::string& e) { return e.starts_with(prefix); });
        return it == log.end() ? log.size() : static_cast<size_t>(it - log.begin());
    }

private:
    static constexpr Clock::time_point kStart = Clock::time_point{} + 1h;
    Clock::time_point m_now = kStart;
};

// Runs the sequence to its end, answering on the world's runner, and returns how it ended.
Result<> run_to_end(FakeWorld& world) {
    std::optional<Result<>> ended;
    run_startup_sequence(world, [&](Result<> result) { ended = std::move(result); });
    world.runner.run_until_idle();
    EXPECT_TRUE(ended.has_value()) << "the sequence did not end";
    return ended.value_or(make_error("the sequence did not end"));
}

std::function<bool(Clock::duration)> answers_from(Clock::duration from) {
    return [from](Clock::duration at) { return at >= from; };
}
std::function<bool(Clock::duration)> always() {
    return [](Clock::duration) { return true; };
}

size_t count(const Log& log, std::string_view entry) {
    return std::count(log.begin(), log.end(), entry);
}

TEST(StartupSequence, LocalEngineAlreadyAnsweringIsShownAfterTheBootPageMinimum) {
    FakeWorld world;
    world.engine_answers = always();

    ASSERT_THAT(run_to_end(world), Succeeded());

    EXPECT_THAT(world.log,
                ElementsAre("resolve", "register_engine_mutex", "create_main_window", "show", "unminimize",
                            "probe", "status url=http://127.0.0.1:47831 local=true healthy=true\n", "probe",
                            "probe", "sleep 2600ms", "navigate http://127.0.0.1:47831/", "show", "unminimize",
                            "focus"));
    EXPECT_TRUE(world.locality_before_first_probe);
    EXPECT_EQ(world.elapsed(), 2600ms);
    // The update task starts once, as the very last step; the start is confirmed, as the server shows.
    EXPECT_EQ(world.update_tasks, 1);
    EXPECT_EQ(world.update_task_at, world.log.size());
    EXPECT_EQ(world.confirmed_starts, 1);
}

// The status line carries the address text exactly as resolved; the locality comes from the parsed form
// (or from the default address when the text does not parse), and every probe gets the text itself.
TEST(StartupSequence, StatusLineAndProbesUseTheTextAsResolved) {
    struct Case {
        std::string address;
        bool answers;
        std::string status;
    };
    const Case cases[] = {
        {"http://127.0.0.1:47831", true, "url=http://127.0.0.1:47831 local=true healthy=true\n"},
        {"HTTP://LOCALHOST:47831", true, "url=HTTP://LOCALHOST:47831 local=true healthy=true\n"},
        {"http://127.1:47831", false, "url=http://127.1:47831 local=true healthy=false\n"},
        {"http://[::1]:5000", true, "url=http://[::1]:5000 local=true healthy=true\n"},
        {"https://mail.example.org", false, "url=https://mail.example.org local=false healthy=false\n"},
        {"https://mail.example.org", true, "url=https://mail.example.org local=false healthy=true\n"},
        {"http://127.0.0.2:47831", false, "url=http://127.0.0.2:47831 local=false healthy=false\n"},
        {"not a url", false, "url=not a url local=true healthy=false\n"},
        {"", false, "url= local=true healthy=false\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        FakeWorld world;
        world.address = c.address;
        world.engine_answers = [&](Clock::duration) { return c.answers; };
        world.launch_starts_child = false;

        ASSERT_THAT(run_to_end(world), Succeeded());

        EXPECT_THAT(world.statuses, ElementsAre(c.status));
        for (const auto& probe : world.probes)
            EXPECT_EQ(probe.address, c.address);
    }
}

// Another user's program where a load of the local address may go: no launch, no navigation, and the
// boot page shows its form with the reason, whether the program was there at the start or came during
// the wait. The rest of the sequence runs as ever.
TEST(StartupSequence, ListenerOfAnotherUserIsNeverLoadedAndTheFormSaysWhy) {
    const std::string connect =
        "eval_in_first_page window.dispatchEvent(new CustomEvent('quorvane:connect',{detail:{\"reason\":"
        "\"Another user's program is listening on 127.0.0.1:47831; not connecting\"}}))";
    for (const Clock::duration from : {Clock::duration(0), Clock::duration(3s)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(from).count());
        FakeWorld world;
        world.foreign_from = from;
        world.engine_answers = answers_from(5s);

        ASSERT_THAT(run_to_end(world), Succeeded());

        EXPECT_THAT(world.log, Not(Contains(::testing::StartsWith("navigate"))));
        EXPECT_THAT(world.log, Contains(connect));
        EXPECT_THAT(world.log, Not(Contains(std::string(kBootFailedEval))));
        EXPECT_EQ(world.launched_with.has_value(), from > 0s);
        EXPECT_TRUE(world.tray_built_at.has_value());
        EXPECT_EQ(world.update_tasks, 1);
    }
}

// Only a local address has an engine to watch; a remote one is never checked for listeners.
TEST(StartupSequence, OnlyLocalAddressesAreCheckedAndSupervised) {
    for (const bool local : {true, false}) {
        FakeWorld world;
        world.address = local ? "http://127.0.0.1:47831" : "https://mail.example.org";
        world.engine_answers = always();
        ASSERT_THAT(run_to_end(world), Succeeded());
        EXPECT_EQ(world.supervised, local ? 1 : 0);
        EXPECT_EQ(world.refusal_checks > 0, local);
    }
}

TEST(StartupSequence, EngineThatAnswersAfterFiveSecondsIsShownAtTheFirstProbeThatSucceeds) {
    FakeWorld world;
    world.engine_answers = answers_from(5s);

    ASSERT_THAT(run_to_end(world), Succeeded());

    // Status line first, then the fresh probe that finds nothing, then the launch; the page must be on
    // screen before the launch (which may wait on a keyring prompt) keeps the thread busy.
    const size_t status = world.index_of_prefix("status ");
    const size_t launch = world.index_of("launch http://127.0.0.1:47831/");
    ASSERT_LT(launch, world.log.size());
    EXPECT_LT(status, launch);
    EXPECT_EQ(world.log[launch - 2], "probe");
    EXPECT_EQ(world.log[launch - 1], "paint");
    EXPECT_THAT(world.statuses, ElementsAre("url=http://127.0.0.1:47831 local=true healthy=false\n"));

    // Probes every 250 ms from the launch: the one at 5 s succeeds and ends the wait, then the final one.
    std::vector<Clock::duration> wait_probes;
    for (size_t i = 2; i < world.probes.size(); ++i)
        wait_probes.push_back(world.probes[i].at);
    ASSERT_EQ(wait_probes.size(), 22u);
    for (size_t i = 0; i + 1 < wait_probes.size(); ++i)
        EXPECT_EQ(wait_probes[i], std::chrono::duration_cast<Clock::duration>(250ms * i)) << i;
    EXPECT_EQ(wait_probes.back(), 5s);
    EXPECT_EQ(world.elapsed(), 5s);
    EXPECT_THAT(world.sleeps, ::testing::Each(Clock::duration(250ms)));

    ASSERT_GE(world.log.size(), 4u);
    EXPECT_THAT(std::vector(world.log.end() - 4, world.log.end()),
                ElementsAre("navigate http://127.0.0.1:47831/", "show", "unminimize", "focus"));
    EXPECT_THAT(world.log, Not(Contains(kBootFailedEval)));
}

TEST(StartupSequence, QuickEngineStillWaitsForTheBootPageMinimumFromT0) {
    FakeWorld world;
    world.engine_answers = answers_from(600ms);

    ASSERT_THAT(run_to_end(world), Succeeded());

    // Wait probes at 0, 250, 500, 750 ms (healthy), the final probe, then the rest of the 2.6 s.
    EXPECT_EQ(world.sleeps.back(), 2600ms - 750ms);
    EXPECT_EQ(world.elapsed(), 2600ms);
    EXPECT_EQ(world.log[world.log.size() - 4], "navigate http://127.0.0.1:47831/");
}

// The minimum holds even when probes take odd amounts of time and the sleep counts whole milliseconds
// only (or ends early): the clock decides when 2.6 s have passed, not the sum of the sleeps asked for.
TEST(StartupSequence, BootPageMinimumHoldsWithACoarseSleep) {
    for (const Clock::duration cost : {Clock::duration(0), Clock::duration(1ns), Clock::duration(333'777ns),
                                       Clock::duration(1'234'567ns)}) {
        SCOPED_TRACE(cost.count());
        FakeWorld world;
        world.engine_answers = always();
        world.probe_cost = cost;
        world.sleep_whole_milliseconds = true;

        ASSERT_THAT(run_to_end(world), Succeeded());

        EXPECT_GE(world.elapsed(), 2600ms);
        EXPECT_LT(world.elapsed(), 2602ms);
        EXPECT_EQ(world.log[world.log.size() - 4], "navigate http://127.0.0.1:47831/");
    }
}

TEST(StartupSequence, EngineThatNeverAnswersGetsTheBootFailureAfterTwentySeconds) {
    for (const Clock::duration cost : {Clock::duration(0), Clock::duration(10ms), Clock::duration(900ms)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(cost).count());
        FakeWorld world;
        world.probe_cost = cost;

        ASSERT_THAT(run_to_end(world), Succeeded());

        ASSERT_TRUE(world.launched_at);
        const Clock::duration deadline = *world.launched_at + 20s;
        // Probes: the status line's, the fresh one, the wait's, the final one.
        ASSERT_GE(world.probes.size(), 4u);
        std::vector<Clock::duration> wait_probes;
        for (size_t i = 2; i + 1 < world.probes.size(); ++i)
            wait_probes.push_back(world.probes[i].at);
        for (Clock::duration at : wait_probes)
            EXPECT_LT(at, deadline);
        // The wait goes on until the deadline: another round would have started at or after it.
        EXPECT_GE(wait_probes.back() + cost + 250ms, deadline);
        EXPECT_GE(world.probes.back().at, deadline);
        if (cost == Clock::duration(0)) {
            EXPECT_EQ(wait_probes.size(), 80u);
        }

        EXPECT_THAT(world.statuses, ElementsAre("url=http://127.0.0.1:47831 local=true healthy=false\n"));
        EXPECT_THAT(world.log, Not(Contains(::testing::StartsWith("navigate"))));
        ASSERT_GE(world.log.size(), 5u);
        EXPECT_THAT(std::vector(world.log.end() - 5, world.log.end()),
                    ElementsAre("probe", kBootFailedEval, "show", "unminimize", "focus"));
        // A build whose engine does not come up has not started well: an update that brought it is
        // undone.
        EXPECT_EQ(world.confirmed_starts, 0);
    }
}

TEST(StartupSequence, FailedLaunchMeansNoWaitAndAnImmediateBootFailure) {
    FakeWorld world;
    world.launch_starts_child = false;

    ASSERT_THAT(run_to_end(world), Succeeded());

    // Told at once, without waiting for the page: the window holds the event until the page hears it.
    EXPECT_THAT(world.log,
                ElementsAre("resolve", "register_engine_mutex", "create_main_window", "show", "unminimize",
                            "probe", "status url=http://127.0.0.1:47831 local=true healthy=false\n", "probe",
                            "paint", "launch http://127.0.0.1:47831/", "probe", kBootFailedEval, "show",
                            "unminimize", "focus"));
    EXPECT_EQ(world.elapsed(), 0s);
}

TEST(StartupSequence, RemoteAddressIsNavigatedAtOnceWhetherItAnswersOrNot) {
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers);
        FakeWorld world;
        world.address = "https://mail.example.org:8443/inbox?x=1";
        world.engine_answers = [answers](Clock::duration) { return answers; };

        ASSERT_THAT(run_to_end(world), Succeeded());

        EXPECT_FALSE(world.launched_with);
        EXPECT_TRUE(world.sleeps.empty());
        EXPECT_EQ(world.probes.size(), 2u);
        EXPECT_EQ(world.elapsed(), 0s);
        ASSERT_GE(world.log.size(), 4u);
        EXPECT_THAT(
            std::vector(world.log.end() - 4, world.log.end()),
            ElementsAre("navigate https://mail.example.org:8443/inbox?x=1", "show", "unminimize", "focus"));
        EXPECT_THAT(world.log, Not(Contains(kBootFailedEval)));
        // The server it was pointed at is shown: the build itself works.
        EXPECT_EQ(world.confirmed_starts, 1);
    }
}

// Text that does not parse: the locality comes from the default address, so the engine is launched on
// it; the probes use the text and never succeed, so the full wait runs and the boot page hears of it.
TEST(StartupSequence, TextThatDoesNotParseLaunchesOnTheDefaultAndFails) {
    FakeWorld world;
    world.address = "http://127.0.0.1:99999";

    ASSERT_THAT(run_to_end(world), Succeeded());

    EXPECT_EQ(world.launched_with, "http://127.0.0.1:47831/");
    EXPECT_EQ(world.probes.size(), 83u);
    for (const auto& probe : world.probes)
        EXPECT_EQ(probe.address, "http://127.0.0.1:99999");
    EXPECT_EQ(world.log[world.log.size() - 4], kBootFailedEval);
    EXPECT_THAT(world.statuses, ElementsAre("url=http://127.0.0.1:99999 local=true healthy=false\n"));
}

TEST(StartupSequence, ExitRequestedDuringTheWaitEndsItEarly) {
    FakeWorld world;
    world.exit_requested_at = 1100ms;

    ASSERT_THAT(run_to_end(world), Succeeded());

    // Wait probes at 0, 250, ..., 1000 ms; the sleep after that is cut short at 1.1 s and the wait ends.
    EXPECT_EQ(world.probes.size(), 2u + 5u + 1u);
    EXPECT_EQ(world.probes.back().at, 1100ms);
    EXPECT_EQ(world.elapsed(), 1100ms);
    EXPECT_EQ(world.log[world.log.size() - 4], kBootFailedEval);
    EXPECT_FALSE(world.tray_built_at);
    EXPECT_EQ(world.update_tasks, 0);
}

TEST(StartupSequence, ExitRequestedBeforeTheBootPageMinimumDoesNotHang) {
    FakeWorld world;
    world.engine_answers = always();
    world.exit_requested_at = 0s;

    ASSERT_THAT(run_to_end(world), Succeeded());

    EXPECT_EQ(world.log[world.log.size() - 4], "navigate http://127.0.0.1:47831/");
    EXPECT_FALSE(world.tray_built_at);
    EXPECT_EQ(world.update_tasks, 0);
}

TEST(StartupSequence, FatalErrorsAreReturned) {
    {
        SCOPED_TRACE("window creation");
        FakeWorld world;
        world.create_error = Error{"no display"};
        auto result = run_to_end(world);
        ASSERT_THAT(result, FailedWith("no display"));
        EXPECT_THAT(world.log, ElementsAre("resolve", "register_engine_mutex", "create_main_window"));
    }
    {
        SCOPED_TRACE("navigation");
        FakeWorld world;
        world.engine_answers = always();
        world.window.fail("navigate");
        auto result = run_to_end(world);
        ASSERT_THAT(result, FailedWith("navigate failed"));
        EXPECT_EQ(world.log.back(), "navigate http://127.0.0.1:47831/");
    }
    {
        SCOPED_TRACE("second show");
        FakeWorld world;
        world.engine_answers = always();
        world.window.fail("show", 2);
        auto result = run_to_end(world);
        ASSERT_THAT(result, FailedWith("show failed"));
        EXPECT_EQ(world.log.back(), "show");
        EXPECT_EQ(count(world.log, "show"), 2u);
        EXPECT_EQ(world.update_tasks, 0);
    }
}

// The tray comes once the window is shown and focused, before the update task; a tray that cannot be
// built ends the start with its error, and no update task starts then.
TEST(StartupSequence, TrayIsBuiltAfterTheFinalFocusAndItsFailureIsFatal) {
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers);
        FakeWorld world;
        world.engine_answers = [answers](Clock::duration) { return answers; };
        world.launch_starts_child = false;
        ASSERT_THAT(run_to_end(world), Succeeded());
        ASSERT_TRUE(world.tray_built_at);
        EXPECT_EQ(*world.tray_built_at, world.log.size());
        EXPECT_EQ(world.log.back(), "focus");
        EXPECT_TRUE(world.tray_before_update);
        EXPECT_EQ(world.update_tasks, 1);
    }
    FakeWorld world;
    world.engine_answers = always();
    world.tray_error = Error{"no tray menu"};
    auto result = run_to_end(world);
    ASSERT_THAT(result, FailedWith("no tray menu"));
    EXPECT_EQ(world.log.back(), "focus");
    EXPECT_EQ(world.update_tasks, 0);
}

TEST(StartupSequence, FailuresOfSideEffectsDoNotStopTheSequence) {
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers);
        FakeWorld world;
        world.engine_answers = [answers](Clock::duration) { return answers; };
        world.launch_starts_child = false;
        world.window.fail("show", 1);
        world.window.fail("unminimize");
        world.window.fail("eval_in_first_page");
        world.window.fail("focus");

        ASSERT_THAT(run_to_end(world), Succeeded());

        EXPECT_EQ(count(world.log, "show"), 2u);
        EXPECT_EQ(count(world.log, "unminimize"), 2u);
        EXPECT_EQ(count(world.log, "focus"), 1u);
        EXPECT_EQ(world.statuses.size(), 1u);
        EXPECT_EQ(count(world.log, std::string(kBootFailedEval)), answers ? 0u : 1u);
        // A boot failure does not keep the update task from starting.
        EXPECT_EQ(world.update_tasks, 1);
    }
}

} // namespace
} // namespace quorvane::app
