#pragma once

// Small POSIX helpers shared by the platform's *_posix.cpp and *_linux.cpp files only.

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace quorvane::platform::posix {

// Writes every byte, retrying interrupted and short writes. Returns 0, or the errno of the failure
// (EIO when the descriptor accepts nothing, so a stuck write cannot loop for ever).
inline int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace quorvane::platform::posix
