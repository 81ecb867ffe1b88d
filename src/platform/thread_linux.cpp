#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane::platform {

void lower_current_thread_priority() {
    // On Linux the nice value belongs to the thread named by its id, and threads it creates inherit it.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

} // namespace quorvane::platform
