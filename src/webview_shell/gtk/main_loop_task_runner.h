#pragma once

#include "base/task_runner.h"

namespace quorvane::shell::gtk {

// The UI thread's task runner: tasks posted from any thread run on the GLib main loop of the default
// context, one at a time in the order they were posted, each on a later iteration than the post. It
// lives as long as the process, like the default context, so a worker may post to it at any time.
base::SequencedTaskRunner& main_loop_task_runner();

} // namespace quorvane::shell::gtk
