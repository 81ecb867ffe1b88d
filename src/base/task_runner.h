#pragma once

// One way to wait. Work that can block runs on a worker, and its answer comes back as a task posted to
// the thread that asked (the UI thread), where it runs only if its owner is still there. Nothing waits
// for anything, and no loop is entered from inside another.

#include <functional>

namespace quorvane::base {

// A task that runs once and may own what it captures (move-only).
using OnceTask = std::move_only_function<void()>;

// Runs posted tasks one at a time, in the order they were posted, on one thread.
class SequencedTaskRunner {
public:
    virtual ~SequencedTaskRunner() = default;
    // Queues the task. Callable from any thread; never runs the task before returning.
    virtual void post(OnceTask task) = 0;
    // Whether the calling thread is the one the tasks run on.
    virtual bool runs_tasks_on_current_thread() const = 0;
};

} // namespace quorvane::base
