#include "webview_shell/off_main_thread.h"

#include <future>
#include <gtest/gtest.h>
#include <string>

#include "shell_fakes.h"

namespace quorvane::shell {
namespace {

using test_support::FakeApp;
using test_support::Log;

TEST(AwaitOffMainThread, AnswersTheWorkersResultFromAnotherThread) {
    Log log;
    FakeApp app(log);
    const auto caller = std::this_thread::get_id();
    auto result = await_off_main_thread(app, [caller] { return std::this_thread::get_id() != caller; });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
}

// The caller stops waiting once an exit is requested; the worker, still running, finishes later with
// nothing of the caller's left to touch.
TEST(AwaitOffMainThread, AnExitEndsTheWaitAndTheWorkFinishesOnItsOwn) {
    Log log;
    FakeApp app(log);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> finished;
    app.exit(0);
    auto result = await_off_main_thread(app, [released, &finished] {
        released.wait();
        finished.set_value("done");
        return std::string("late");
    });
    EXPECT_FALSE(result.has_value());
    release.set_value();
    auto done = finished.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(done.get(), "done");
}

} // namespace
} // namespace quorvane::shell
