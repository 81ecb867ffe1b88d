#include "platform/random.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/random.h>

namespace quorvane::platform {

[[nodiscard]] Result<std::vector<std::byte>> secure_random_bytes(std::size_t count) {
    std::vector<std::byte> buffer(count);
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Without flags getrandom draws from the same pool as /dev/urandom but waits until that pool
        // has been seeded once after boot, so an early start never gets predictable bytes. Large
        // requests may be served in parts, and a signal may interrupt the wait.
        const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return make_error(std::string("the operating system gave no random bytes: ") +
                              std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return buffer;
}

} // namespace quorvane::platform
