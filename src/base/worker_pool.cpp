/*
 * Runs posted tasks on detached threads that share one State with the pool. post() queues a task
 * and may start a thread, serve() takes tasks from the front, and the destructor raises the stop
 * flag without joining. Each thread holds its own reference to State, so the mutex and queue
 * outlast the pool.
 */
#include "base/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/guarded.h"

namespace quorvane::base {

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<OnceTask> queue;
    unsigned threads = 0;
    unsigned idle = 0;
    unsigned max_threads = 1;
    bool stopping = false;
};

namespace {

void serve(std::shared_ptr<WorkerPool::State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        if (state->stopping)
            return;
        OnceTask task = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        guarded("worker task", [&] { task(); });
        // The task and what it owns go here, off the lock.
        task = nullptr;
        lock.lock();
    }
}

} // namespace

WorkerPool::WorkerPool(unsigned max_threads) : m_state(std::make_shared<State>()) {
    m_state->max_threads = max_threads ? max_threads : 1;
}

WorkerPool::~WorkerPool() {
    // Declared outside the lock's scope, so the dropped tasks and what they own are destroyed with
    // the mutex free.
    std::deque<OnceTask> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        dropped.swap(m_state->queue);
    }
    m_state->wake.notify_all();
}

void WorkerPool::post(OnceTask task) {
    std::unique_lock lock(m_state->mutex);
    if (m_state->stopping)
        return;
    m_state->queue.push_back(std::move(task));
    // A notified thread still counts as idle until it has the lock back, so idle is compared with
    // the whole queue: with one idle and two queued, 1 < 2 starts another.
    if (m_state->idle < m_state->queue.size() && m_state->threads < m_state->max_threads) {
        try {
            std::thread(serve, m_state).detach();
            ++m_state->threads;
        } catch (const std::system_error&) {
            // The threads there are serve the queue; with none at all the task waits for the next post.
        }
    }
    lock.unlock();
    m_state->wake.notify_one();
}

} // namespace quorvane::base
