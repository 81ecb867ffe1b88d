/*
 * Runs a callable on a pthread of the requested stack size and blocks until it ends; pthread error
 * numbers become error results.
 */
#include "platform/thread.h"

#include <cstring>
#include <pthread.h>

namespace quorvane::platform {

[[nodiscard]] Result<> run_on_thread_and_join(std::size_t stack_size, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0)
        return make_error(std::strerror(rc));
    int rc = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(
            &thread, &attributes,
            [](void* arg) -> void* {
                (*static_cast<const std::function<void()>*>(arg))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return make_error(std::strerror(rc));
    // The new thread holds only a pointer to `work`, so returning before this join could leave it
    // calling a destroyed object.
    pthread_join(thread, nullptr);
    return {};
}

} // namespace quorvane::platform
