#include "webview_shell/tasks.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

namespace quorvane::shell {
namespace {

// A task that throws used to end the whole process; now it is reported and the worker goes on.
TEST(TaskRuntime, ATaskThatThrowsLeavesTheWorkerServing) {
    TaskRuntime tasks(1);
    std::promise<void> second_ran;
    ::testing::internal::CaptureStderr();
    tasks.spawn([] { throw std::runtime_error("update check failed"); });
    tasks.spawn([&] { second_ran.set_value(); });
    // Generous: the promise is kept as soon as the one worker gets to it.
    EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("update check failed"), std::string::npos);
}

} // namespace
} // namespace quorvane::shell
