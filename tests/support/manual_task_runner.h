#pragma once

// A task runner that runs nothing until the test says so, in place of the UI thread's main loop.

#include <deque>
#include <mutex>
#include <thread>

#include "base/task_runner.h"

namespace quorvane::test_support {

class ManualTaskRunner final : public base::SequencedTaskRunner {
public:
    void post(base::OnceTask task) override {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    bool runs_tasks_on_current_thread() const override { return std::this_thread::get_id() == m_thread; }

    // Runs what is queued, and what those tasks post, until nothing is left. Returns how many ran.
    int run_until_idle() {
        int ran = 0;
        for (;;) {
            base::OnceTask task;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    return ran;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
            ++ran;
        }
    }
    std::size_t pending() {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

private:
    std::thread::id m_thread = std::this_thread::get_id();
    std::mutex m_mutex;
    std::deque<base::OnceTask> m_queue;
};

} // namespace quorvane::test_support
