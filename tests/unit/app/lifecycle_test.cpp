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
using ::testing::IsEmpty;

TEST(WindowEvents, ClosingTheMainWindowHidesItEvenWhenHidingFails) {
    for (bool hide_fails : {false, true}) {
        SCOPED_TRACE(hide_fails);
        Log log;
        FakeWindow window("main", log);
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

TEST(SecondInstance, BringsTheMainWindowForwardIgnoringItsArguments) {
    Log log;
    FakeApp app(log);
    app.add_window("main");

    on_second_instance(app, {"--help", "mailto:x@example.org"}, "/nonexistent");

    EXPECT_THAT(log, ElementsAre("show", "unminimize", "focus"));
}

// A real child standing in for the engine, so that stopping it can be seen from outside.
class EngineChild {
public:
    EngineChild() {
        auto out = platform::OutputFile::create_or_truncate(m_dir.path() / "out.log");
        if (!out)
            throw std::runtime_error(out.error().message);
        platform::SpawnRequest request;
        request.program = "/bin/sleep";
        request.argv = {"sleep", "60"};
        request.working_directory = m_dir.path();
        request.standard_output = &*out;
        request.standard_error = &*out;
        auto child = platform::spawn_process(request);
        if (!child)
            throw std::runtime_error(child.error().message);
        pid = child->pid();
        if (mutex->put(std::move(*child)))
            throw std::runtime_error("the slot was full");
    }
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
