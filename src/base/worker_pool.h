#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/lifetime.h"
#include "base/task_runner.h"

namespace quorvane::base {

// A few threads for work that may block: the disk, a probe, the Secret Service, a child. Threads start
// with the first task that finds them all busy, up to `max_threads`, and stay. Tasks run in no set
// order. When the pool goes, tasks not yet started are dropped and running ones finish on their own:
// they own what they use.
class WorkerPool {
public:
    explicit WorkerPool(unsigned max_threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(OnceTask task);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Runs `work` on the pool, then `reply` with its result on `reply_to`, but only while `owner` is
// alive: the reply to an owner that has gone is dropped there, on the owner's own thread. `work` must
// own everything it touches. `reply_to` must outlive the pool's tasks (the UI thread's runner does).
template <class Work, class Reply>
void post_and_reply(WorkerPool& pool, SequencedTaskRunner& reply_to, LifetimeToken owner, Work work,
                    Reply reply) {
    pool.post(
        [&reply_to, owner = std::move(owner), work = std::move(work), reply = std::move(reply)]() mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                reply_to.post([owner = std::move(owner), reply = std::move(reply)]() mutable {
                    if (owner.alive())
                        reply();
                });
            } else {
                auto result = work();
                reply_to.post([owner = std::move(owner), reply = std::move(reply),
                               result = std::move(result)]() mutable {
                    if (owner.alive())
                        reply(std::move(result));
                });
            }
        });
}

} // namespace quorvane::base
