#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace quorvane::platform {

// Runs `work` on a new thread with the given stack size and waits for it to finish. An error means the
// thread could not be created; `work` has then not run.
[[nodiscard]] Result<> run_on_thread_and_join(std::size_t stack_size, const std::function<void()>& work);

// Gives the calling thread (and the threads it starts from now on) the lowest scheduling priority,
// so background work takes only the processor time that the window and the engine leave. Failure
// leaves the priority as it was.
void lower_current_thread_priority();

} // namespace quorvane::platform
