#include "platform/thread.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <process.h>

#include "platform/win32.h"

namespace quorvane::platform {

Result<> run_on_thread_and_join(std::size_t stack_size, const std::function<void()>& work) {
    // _beginthreadex rather than CreateThread: the C runtime sets up its per-thread state. The size is
    // the stack's reservation, which is what a deep recursion needs, rather than its first commit.
    const uintptr_t thread = ::_beginthreadex(
        nullptr, static_cast<unsigned>(stack_size),
        [](void* arg) -> unsigned {
            (*static_cast<const std::function<void()>*>(arg))();
            return 0;
        },
        const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0)
        return make_error(std::strerror(errno));
    win32::Handle handle(reinterpret_cast<HANDLE>(thread));
    ::WaitForSingleObject(handle.get(), INFINITE);
    return {};
}

void lower_current_thread_priority() {
    // The lowest priority a thread of an ordinary process has short of idle, which would starve it
    // while anything else runs. Unlike a Linux nice value, threads this one starts do not inherit it.
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

} // namespace quorvane::platform
