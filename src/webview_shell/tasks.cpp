/*
 * Runs tasks on detached threads fed from one queue, held in a State that the runtime and its
 * workers own together. spawn queues a task under the mutex and wakes a worker, which takes the
 * oldest and runs it. The destructor sets stopping and waits for nothing; workers then leave, and
 * tasks still queued are dropped.
 */
#include "webview_shell/tasks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/guarded.h"

namespace quorvane::shell {

struct TaskRuntime::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    unsigned started = 0;
    unsigned wanted = 1;
    bool stopping = false;
};

namespace {

void work(std::shared_ptr<TaskRuntime::State> state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            if (state->stopping)
                return;
            task = std::move(state->queue.front());
            state->queue.pop_front();
        }
        // The lock is released by now, so a long task holds up neither spawn nor the other
        // workers.
        guarded("task", task);
    }
}

} // namespace

TaskRuntime::TaskRuntime(unsigned workers) : m_state(std::make_shared<State>()) {
    // Zero counts as one, or spawn would queue tasks without starting a thread.
    m_state->wanted = workers ? workers : 1;
}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
}

void TaskRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.push_back(std::move(task));
        // Threads start with the first task, so an application that never spawns one pays nothing.
        if (m_state->started < m_state->wanted) {
            ++m_state->started;
            std::thread(work, m_state).detach();
        }
    }
    m_state->wake.notify_one();
}

} // namespace quorvane::shell
