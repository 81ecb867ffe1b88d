#include "platform/install_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace quorvane::platform {
namespace {

std::unexpected<Error> errno_error(const std::string& what, int error) {
    return make_error(what + ": " + std::strerror(error));
}

} // namespace

[[nodiscard]] Result<> check_writable_folder(const std::filesystem::path& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno_error("cannot write to " + folder.string(), errno);
    return {};
}

[[nodiscard]] Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                               std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return errno_error("cannot create a folder in " + parent.string(), errno);
    return std::filesystem::path(pattern);
}

[[nodiscard]] Result<> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return errno_error("cannot swap " + a.string() + " and " + b.string(), errno);
    return {};
}

} // namespace quorvane::platform
