#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/task_runner.h"
#include "base/worker_pool.h"
#include "webview_shell/context.h"
#include "webview_shell/window.h"

namespace quorvane::shell {

// Events of the running loop, as the run-event handler sees them.
enum class RunEvent {
    Ready,         // the loop is about to serve events (setup has run)
    ExitRequested, // someone asked the application to exit
    Exit,          // final: the loop has finished and the process is about to end
};

// The running application as handlers and commands see it.
class App {
public:
    virtual ~App() = default;

    virtual Window* get_window(std::string_view label) = 0;
    // The labels of the windows there are, in order.
    virtual std::vector<std::string> window_labels() const { return {}; }
    [[nodiscard]] virtual Result<Window*> create_window(const WindowOptions& options) = 0;
    // Asks the loop to finish; the run-event handler then sees ExitRequested and Exit, and the process
    // ends with `code`.
    virtual void exit(int code) = 0;
    virtual bool exit_requested() const = 0;
    // The UI thread's runner (tasks posted from any thread run on the main loop) and the workers for
    // what may block; post_and_reply (base/worker_pool.h) joins the two.
    virtual base::SequencedTaskRunner& ui_runner() = 0;
    virtual base::WorkerPool& workers() = 0;
    virtual const Context& context() const = 0;

    // Runs `task` on the main thread at a later turn of the loop. Callable from any thread; dropped when
    // the application is gone by then.
    virtual void post(std::function<void()> task) = 0;
    // The same once `delay` has passed.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs `on_ready` once on the main thread when the descriptor becomes readable (or reports an error
    // or a hang-up). A copy of the descriptor of its own is watched, so the caller may close `fd` at once.
    // Main thread only.
    virtual void watch_readable(int fd, std::function<void()> on_ready) = 0;

    // Managed state, one value per type. Managing a type a second time keeps the first value.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_state_mutex);
        m_state.try_emplace(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(m_state_mutex);
        auto it = m_state.find(std::type_index(typeid(T)));
        if (it == m_state.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_state;
};

} // namespace quorvane::shell
