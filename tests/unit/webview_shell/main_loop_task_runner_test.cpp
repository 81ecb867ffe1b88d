/*
 * Checks that work posted from any thread runs on GLib's default main loop. The tests turn that
 * loop by hand on their own thread, so posted tasks run only inside run_loop_until. They share one
 * default context, so a test lets its leftover tasks run before it ends.
 */
#include "webview_shell/gtk/main_loop_task_runner.h"

#include <atomic>
#include <glib.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "base/lifetime.h"
#include "base/worker_pool.h"

namespace quorvane::shell::gtk {
namespace {

// Runs the default context's loop until `done` or `seconds` have passed.
void run_loop_until(const std::function<bool()>& done, double seconds = 5) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (!done() && g_get_monotonic_time() < end) {
        // Does not block when no source is ready, so the condition and the deadline are looked at
        // again about every millisecond.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
}

TEST(MainLoopTaskRunner, TasksFromManyThreadsRunOnTheLoopInTheOrderEachThreadPostedThem) {
    base::SequencedTaskRunner& runner = main_loop_task_runner();
    constexpr int kThreads = 4;
    constexpr int kTasks = 500;
    // Needs no lock although four threads post: the inner vectors are written only by tasks on the
    // loop's thread.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> ran{0};
    std::atomic<bool> off_loop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                runner.post([&, t, i] {
                    if (!main_loop_task_runner().runs_tasks_on_current_thread())
                        off_loop = true;
                    seen[t].push_back(i);
                    ++ran;
                });
            }
        });
    }
    // Joining first puts all 2000 tasks in the queue before the loop turns, which is what makes
    // the zero below meaningful.
    for (auto& thread : threads)
        thread.join();
    // Nothing runs before the loop does.
    EXPECT_EQ(ran, 0);
    run_loop_until([&] { return ran == kThreads * kTasks; });
    EXPECT_EQ(ran, kThreads * kTasks);
    EXPECT_FALSE(off_loop);
    // Order is promised per posting thread only; how the threads interleave is not checked.
    for (const auto& order : seen) {
        for (int i = 0; i < kTasks; ++i)
            ASSERT_EQ(order[i], i);
    }
}

TEST(MainLoopTaskRunner, ATaskThatPostsAgainLetsTheLoopServeOthersBetween) {
    base::SequencedTaskRunner& runner = main_loop_task_runner();
    int reposts = 0;
    bool timer_fired = false;
    std::function<void()> again = [&] {
        // Stops at the timer or at 100000 rounds, so the chain ends even if the timer is never
        // served.
        if (++reposts < 100000 && !timer_fired)
            runner.post([&] { again(); });
    };
    runner.post([&] { again(); });
    g_timeout_add(
        20,
        [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timer_fired);
    run_loop_until([&] { return timer_fired; });
    EXPECT_TRUE(timer_fired) << "a task posting itself starved the loop's other sources";
    // The last repost still runs; nothing is left for the next test.
    run_loop_until([] { return false; }, 0.1);
}

TEST(MainLoopTaskRunner, RepliesOfWorkersComeBackToTheLoopAndOnlyToLiveOwners) {
    base::WorkerPool pool(2);
    base::Lifetime alive;
    // On the heap so that this owner can end in the middle of the test.
    auto gone = std::make_unique<base::Lifetime>();
    std::thread::id loop_thread = std::this_thread::get_id();
    std::thread::id replied_on;
    bool dropped_reply_ran = false;
    int replies = 0;
    base::post_and_reply(
        pool, main_loop_task_runner(), alive.token(), [] { return 5; },
        [&](int value) {
            replied_on = std::this_thread::get_id();
            replies += value;
        });
    base::post_and_reply(
        pool, main_loop_task_runner(), gone->token(), [] { return 1; },
        [&](int) { dropped_reply_ran = true; });
    // The loop has not turned since the post, so the reply cannot have run yet and must find its
    // owner gone.
    gone.reset();
    run_loop_until([&] { return replies == 5; });
    EXPECT_EQ(replies, 5);
    EXPECT_EQ(replied_on, loop_thread);
    // Let the other reply arrive, too.
    run_loop_until([] { return false; }, 0.2);
    EXPECT_FALSE(dropped_reply_ran);
}

} // namespace
} // namespace quorvane::shell::gtk
