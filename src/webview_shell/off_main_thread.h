#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "webview_shell/shell_app.h"

namespace quorvane::shell {

// Runs `work` on a thread of its own while the main loop goes on serving the window, and returns its
// result. The worker wakes the loop when it is done, so nothing polls meanwhile. When an exit is
// requested first, the wait ends with nothing and the work is left to finish on its own: it owns
// everything it touches, so it may outlive the caller and the application. `work` must not throw.
template <class Work>
std::optional<std::invoke_result_t<Work&>> await_off_main_thread(App& app, Work work) {
    using Value = std::invoke_result_t<Work&>;
    struct Pending {
        std::mutex mutex;
        std::optional<Value> result;
    };
    auto pending = std::make_shared<Pending>();
    std::thread([pending, work = std::move(work), wake = app.waker()]() mutable {
        Value value = work();
        {
            std::lock_guard lock(pending->mutex);
            pending->result.emplace(std::move(value));
        }
        wake();
    }).detach();
    app.serve_events_until([&] {
        std::lock_guard lock(pending->mutex);
        return pending->result.has_value();
    });
    std::lock_guard lock(pending->mutex);
    return std::move(pending->result);
}

} // namespace quorvane::shell
