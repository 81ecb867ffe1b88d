#pragma once

#include <functional>
#include <memory>

namespace quorvane::shell {

// A small runtime for background work (the update cycle). Tasks are detached: nobody awaits them, and
// the ones still running when the process ends are simply abandoned.
class TaskRuntime {
public:
    explicit TaskRuntime(unsigned workers = 1);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(std::function<void()> task);

    struct State;

private:
    // Shared with the workers, so that a worker still busy when the runtime goes away stays valid.
    std::shared_ptr<State> m_state;
};

} // namespace quorvane::shell
