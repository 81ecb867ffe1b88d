#include "base/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/lifetime.h"
#include "manual_task_runner.h"

namespace quorvane::base {
namespace {

using namespace std::chrono_literals;
using test_support::ManualTaskRunner;

// Something a worker can wait on until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int arrived = 0;
    void wait() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool wait_for_arrivals(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return arrived >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Waits until the runner has a task queued (a worker's reply is on its way there).
bool wait_for_post(ManualTaskRunner& runner, std::size_t count = 1) {
    for (int i = 0; i < 10000 && runner.pending() < count; ++i)
        std::this_thread::sleep_for(1ms);
    return runner.pending() >= count;
}

TEST(PostAndReply, WorkRunsOffTheCallersThreadAndTheReplyOnTheRunner) {
    WorkerPool pool(2);
    ManualTaskRunner ui;
    Lifetime owner;
    std::thread::id worked_on;
    std::optional<int> replied;
    std::thread::id replied_on;

    post_and_reply(
        pool, ui, owner.token(),
        [&worked_on] {
            worked_on = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            replied = value;
            replied_on = std::this_thread::get_id();
        });

    ASSERT_TRUE(wait_for_post(ui));
    EXPECT_FALSE(replied.has_value()) << "the reply ran before the runner ran it";
    EXPECT_EQ(ui.run_until_idle(), 1);
    EXPECT_EQ(replied, 42);
    EXPECT_NE(worked_on, std::this_thread::get_id());
    EXPECT_EQ(replied_on, std::this_thread::get_id());
}

TEST(PostAndReply, ReplyToAnOwnerThatWentIsDropped) {
    WorkerPool pool(1);
    ManualTaskRunner ui;
    bool replied = false;
    auto owner = std::make_unique<Lifetime>();
    // A move-only result and a void work both take the same way.
    post_and_reply(
        pool, ui, owner->token(), [] { return std::make_unique<int>(7); },
        [&](std::unique_ptr<int>) { replied = true; });
    post_and_reply(
        pool, ui, owner->token(), [] {}, [&] { replied = true; });
    ASSERT_TRUE(wait_for_post(ui, 2));
    owner.reset();
    EXPECT_EQ(ui.run_until_idle(), 2);
    EXPECT_FALSE(replied);

    // A document that is replaced while its window stays ends its lifetime early.
    Lifetime document;
    post_and_reply(
        pool, ui, document.token(), [] {}, [&] { replied = true; });
    ASSERT_TRUE(wait_for_post(ui));
    document.end();
    ui.run_until_idle();
    EXPECT_FALSE(replied);
}

TEST(WorkerPool, BlockedTasksDoNotHoldUpOthersUpToTheThreadCountWhichItNeverExceeds) {
    WorkerPool pool(3);
    Gate gate;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i) {
        pool.post([&] {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            gate.wait();
            ++done;
        });
    }
    // Three tasks that block at once: each got a thread of its own.
    ASSERT_TRUE(gate.wait_for_arrivals(3));
    for (int i = 0; i < 20; ++i) {
        pool.post([&] {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            ++done;
        });
    }
    gate.release();
    for (int i = 0; i < 10000 && done < 23; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done, 23);
    EXPECT_EQ(threads.size(), 3u);
}

TEST(WorkerPool, TasksNotStartedWhenThePoolGoesAreDroppedAndARunningOneFinishes) {
    Gate gate;
    std::atomic<bool> first_finished{false};
    std::atomic<bool> second_ran{false};
    auto survivor = std::make_shared<int>(1);
    {
        WorkerPool pool(1);
        pool.post([&gate, &first_finished, survivor] {
            gate.wait();
            first_finished = *survivor == 1;
        });
        pool.post([&second_ran] { second_ran = true; });
        ASSERT_TRUE(gate.wait_for_arrivals(1));
    }
    gate.release();
    for (int i = 0; i < 10000 && !first_finished; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(first_finished);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_ran);
}

// A task that throws (the update cycle's, say) is reported and the worker goes on serving.
TEST(WorkerPool, ATaskThatThrowsLeavesTheWorkerServing) {
    WorkerPool pool(1);
    std::promise<void> second_ran;
    ::testing::internal::CaptureStderr();
    pool.post([] { throw std::runtime_error("update check failed"); });
    pool.post([&] { second_ran.set_value(); });
    // Generous: the promise is kept as soon as the one worker gets to it.
    EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("update check failed"), std::string::npos);
}

} // namespace
} // namespace quorvane::base
