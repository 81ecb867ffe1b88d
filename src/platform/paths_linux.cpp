#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvane::platform {

[[nodiscard]] Result<std::filesystem::path> executable_dir() {
    // The kernel's link names the executable that was mapped, not the name it was started by, and
    // realpath() resolves whatever links remain on the way to it. A deleted or replaced executable
    // makes the link point at "<path> (deleted)", which realpath() reports as missing.
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (!resolved) {
        const int error = errno;
        return make_error(std::string("cannot resolve /proc/self/exe: ") + std::strerror(error));
    }
    std::filesystem::path executable(resolved);
    std::free(resolved);
    return executable.parent_path();
}

} // namespace quorvane::platform
