/*
 * Zeroes memory through explicit_bzero, which optimisation does not remove; size zero does
 * nothing.
 */
#include <string.h>

#include "platform/secret_string.h"

namespace quorvane::platform {

void wipe_memory(void* data, std::size_t size) noexcept {
    if (size > 0)
        explicit_bzero(data, size);
}

} // namespace quorvane::platform
