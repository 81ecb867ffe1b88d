/*
 * Checks how the shell reacts to window events, a second start and its own run events. The first
 * tests call the handlers on fakes and compare the shared log, which records an operation even
 * when it is told to fail. The run event tests instead spawn a real child process, place it in the
 * engine slot the application manages, and ask the system whether it is gone.
 */
#include "app/lifecycle.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/launcher.h"
#include "files.h"
#include "platform/process.h"
#include "shell_fakes.h"

namespace quorvane::app {
namespace {

using test_support::FakeApp;
using test_support::FakeWindow;
using test_support::Log;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(WindowEvents, ClosingTheMainWindowHidesItEvenWhenHidingFails) {
    for (bool hide_fails : {false, true}) {
        SCOPED_TRACE(hide_fails);
        Log log;
        FakeWindow window("main", log);
        // No call number is given, so every hide fails. The fake logs the call before failing it,
        // so the same log is expected in both rounds.
        if (hide_fails)
            window.fail("hide");
        shell::WindowEvent event{shell::WindowEvent::Kind::CloseRequested};

        on_window_event(window, event);

        EXPECT_THAT(log, ElementsAre("hide"));
        EXPECT_TRUE(event.close_prevented);
    }
}

TEST(WindowEvents, OtherWindowsAndOtherEventsAreLeftAlone) {
    using Kind = shell::WindowEvent::Kind;
    struct Case {
        const char* label;
        Kind kind;
    };
    // "Main" and "main " show that the label must match exactly, and the three rows for "main"
    // that the other event kinds are not taken for a close request.
    const Case cases[] = {
        {"other", Kind::CloseRequested}, {"Main", Kind::CloseRequested}, {"main ", Kind::CloseRequested},
        {"main", Kind::Destroyed},       {"main", Kind::Focused},        {"main", Kind::Resized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(static_cast<int>(c.kind)));
        Log log;
        FakeWindow window(c.label, log);
        shell::WindowEvent event{c.kind};

        on_window_event(window, event);

        EXPECT_THAT(log, IsEmpty());
        EXPECT_FALSE(event.close_prevented);
    }
}

// What a later start hands over (its program name first) decides what the running shell does.
TEST(SecondInstance, QuitsOrBringsTheMainWindowForwardWithTheMailAddressForTheEnginesPage) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> log;
        bool exits;
    };
    const std::string write = "eval_in_server_page window.dispatchEvent(new CustomEvent('quorvane:mailto',"
                              "{detail:\"mailto:x@example.org?subject=Hi\"}))";
    // --quit wins even after an address, and then no window is touched. --help and a web address
    // are passed over, which leaves a plain start.
    const Case cases[] = {
        {{"quorvane-desktop"}, {"show", "unminimize", "focus"}, false},
        {{"quorvane-desktop", "--help", "http://example.org/"}, {"show", "unminimize", "focus"}, false},
        {{"quorvane-desktop", "mailto:x@example.org?subject=Hi"},
         {"show", "unminimize", "focus", write},
         false},
        // Refused: the window comes forward, and the page hears nothing.
        {{"quorvane-desktop", "mailto:x@example.org\n"}, {"show", "unminimize", "focus"}, false},
        {{"quorvane-desktop", "--quit"}, {}, true},
        {{"quorvane-desktop", "mailto:x@example.org", "--quit"}, {}, true},
        // The program name itself is no request.
        {{"--quit"}, {"show", "unminimize", "focus"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Log log;
        FakeApp app(log);
        app.add_window("main");

        on_second_instance(app, c.args, "/nonexistent");

        EXPECT_THAT(log, ElementsAreArray(c.log));
        EXPECT_EQ(app.exit_requested(), c.exits);
    }
}

// An address that comes before the main window is there waits for it.
TEST(SecondInstance, AMailAddressBeforeTheMainWindowGoesToItOnceItIsCreated) {
    Log log;
    FakeApp app(log);
    // One address comes directly and one through a second start, and both must wait for the same
    // window.
    write_to(app, "mailto:a@example.org");
    on_second_instance(app, {"quorvane-desktop", "mailto:b@example.org"}, "/");
    EXPECT_THAT(log, IsEmpty());

    auto& window = app.add_window("main");
    main_window_created(app, window);
    // The repeated call must deliver nothing more: the log below holds each address once, in order
    // of arrival.
    main_window_created(app, window);

    EXPECT_THAT(log, ElementsAre(::testing::HasSubstr("{detail:\"mailto:a@example.org\"}"),
                                 ::testing::HasSubstr("{detail:\"mailto:b@example.org\"}")));
}

// A real child standing in for the engine, so that stopping it can be seen from outside.
class EngineChild {
public:
    // Starts the child and moves it into the slot, throwing if a step fails, so that no test goes
    // on without a running child.
    EngineChild() {
        auto out = platform::OutputFile::create_or_truncate(m_dir.path() / "out.log");
        if (!out)
            throw std::runtime_error(out.error().message);
        platform::SpawnRequest request;
        // The sleep ends by itself after 60 seconds, should nothing stop it.
        request.program = "/bin/sleep";
        request.argv = {"sleep", "60"};
        request.working_directory = m_dir.path();
        request.standard_output = &*out;
        request.standard_error = &*out;
        auto child = platform::spawn_process(request);
        if (!child)
            throw std::runtime_error(child.error().message);
        // The pid is copied out before the child is moved into the slot, since collected() needs
        // it after the slot has been emptied.
        pid = child->pid();
        if (mutex->put(std::move(*child)))
            throw std::runtime_error("the slot was full");
    }
    // Runs before the members are destroyed, so the child is stopped while its working directory
    // still exists. After the final exit test the slot is already empty here.
    ~EngineChild() { (void)engine::stop_engine(mutex.get()); }

    // Whether the child has been stopped and collected (it is no longer ours to wait for).
    bool collected() const { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

    std::shared_ptr<engine::EngineMutex> mutex = std::make_shared<engine::EngineMutex>();
    int pid = -1;

private:
    test_support::TempDir m_dir{"qv-app-test"};
};

TEST(RunEvents, FinalExitStopsTheEngineThisShellStarted) {
    Log log;
    FakeApp app(log);
    EngineChild engine;
    app.manage(engine.mutex);

    on_run_event(app, shell::RunEvent::Exit);

    // Killing the child would not be enough: until it is waited for, waitpid returns its pid
    // instead of failing with ECHILD.
    EXPECT_TRUE(engine.collected());
    EXPECT_FALSE(engine.mutex->take());
    EXPECT_THAT(log, IsEmpty());
}

TEST(RunEvents, OtherEventsLeaveTheEngineRunning) {
    for (shell::RunEvent event : {shell::RunEvent::Ready, shell::RunEvent::ExitRequested}) {
        SCOPED_TRACE(static_cast<int>(event));
        Log log;
        FakeApp app(log);
        EngineChild engine;
        app.manage(engine.mutex);

        on_run_event(app, event);

        // While sleep still runs, waitpid with WNOHANG returns 0 at once, so collected() is false.
        EXPECT_FALSE(engine.collected());
        EXPECT_FALSE(app.exit_requested());
    }
}

TEST(RunEvents, FinalExitWithoutAnEngineDoesNothing) {
    {
        SCOPED_TRACE("never registered");
        Log log;
        FakeApp app(log);
        on_run_event(app, shell::RunEvent::Exit);
        // The event must not register an engine slot as a side effect.
        EXPECT_FALSE(app.try_state<engine::EngineMutex>());
    }
    {
        SCOPED_TRACE("registered, empty");
        Log log;
        FakeApp app(log);
        app.manage(std::make_shared<engine::EngineMutex>());
        on_run_event(app, shell::RunEvent::Exit);
        EXPECT_FALSE(app.try_state<engine::EngineMutex>()->take());
    }
}

} // namespace
} // namespace quorvane::app
