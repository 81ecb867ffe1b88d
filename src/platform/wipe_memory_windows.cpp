/*
 * Zeroes memory through SecureZeroMemory, which optimisation does not remove; size zero does
 * nothing.
 */
#include <windows.h>

#include "platform/secret_string.h"

namespace quorvane::platform {

void wipe_memory(void* data, std::size_t size) noexcept {
    if (size > 0)
        ::SecureZeroMemory(data, size);
}

} // namespace quorvane::platform
