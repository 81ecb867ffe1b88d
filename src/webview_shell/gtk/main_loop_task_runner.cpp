#include "webview_shell/gtk/main_loop_task_runner.h"

#include <deque>
#include <glib.h>
#include <mutex>

#include "base/guarded.h"

namespace quorvane::shell::gtk {
namespace {

// One idle source drains one queue: GLib orders sources of the same priority by when they were
// attached, but only this way is the order of posts the order of runs, also for posts made while the
// queue is drained.
class MainLoopTaskRunner final : public base::SequencedTaskRunner {
public:
    void post(base::OnceTask task) override {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
        if (m_scheduled)
            return;
        m_scheduled = true;
        GSource* source = g_idle_source_new();
        // The loop's own events (input, drawing, D-Bus) come at the same priority, so tasks do not
        // starve them and are not starved by them.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, drain, this, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }

    // The loop's thread holds the default context while it runs, which is whenever a task can run.
    bool runs_tasks_on_current_thread() const override {
        return g_main_context_is_owner(g_main_context_default());
    }

private:
    static gboolean drain(gpointer data) {
        auto* self = static_cast<MainLoopTaskRunner*>(data);
        // What is queued now runs now; what these tasks post runs on the next iteration, so a task that
        // posts itself again cannot keep the loop from painting.
        std::deque<base::OnceTask> batch;
        {
            std::lock_guard lock(self->m_mutex);
            batch.swap(self->m_queue);
        }
        while (!batch.empty()) {
            base::OnceTask task = std::move(batch.front());
            batch.pop_front();
            guarded("ui task", [&] { task(); });
        }
        std::lock_guard lock(self->m_mutex);
        if (!self->m_queue.empty())
            return G_SOURCE_CONTINUE;
        self->m_scheduled = false;
        return G_SOURCE_REMOVE;
    }

    std::mutex m_mutex;
    std::deque<base::OnceTask> m_queue;
    bool m_scheduled = false;
};

} // namespace

base::SequencedTaskRunner& main_loop_task_runner() {
    // Never destroyed: workers still running at exit may post to it.
    static auto* runner = new MainLoopTaskRunner;
    return *runner;
}

} // namespace quorvane::shell::gtk
