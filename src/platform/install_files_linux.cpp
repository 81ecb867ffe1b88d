/*
 * Checks, creates and swaps folders through Linux file-system calls, and searches dpkg's file
 * lists for a folder. The functions share no state and need no order of calls. Three of them
 * report a failure as the action, the path and the system's reason, while the dpkg lookup answers
 * just true or false.
 */
#include "platform/install_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace quorvane::platform {
namespace {

std::unexpected<Error> errno_error(const std::string& what, int error) {
    return make_error(what + ": " + std::strerror(error));
}

} // namespace

[[nodiscard]] Result<> check_writable_folder(const std::filesystem::path& folder) {
    // Adding or removing an entry takes both write and search permission on the folder, so one
    // call asks for both.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno_error("cannot write to " + folder.string(), errno);
    return {};
}

[[nodiscard]] bool installed_by_package(const std::filesystem::path& folder, std::string_view package,
                                        const std::filesystem::path& package_lists) {
    std::string name = folder.lexically_normal().string();
    // dpkg writes folders without a trailing separator.
    while (name.size() > 1 && name.ends_with('/'))
        name.pop_back();
    const std::string plain = std::string(package) + ".list";
    const std::string qualified = std::string(package) + ":";
    std::error_code error;
    // With the error argument, a folder that cannot be opened gives an empty iteration instead of
    // an exception, and the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator(package_lists, error)) {
        const std::string file = entry.path().filename().string();
        if (file != plain && !(file.starts_with(qualified) && file.ends_with(".list")))
            continue;
        std::ifstream list(entry.path());
        // One absolute path per line: the package's folders and files.
        for (std::string line; std::getline(list, line);) {
            // The separator test keeps out siblings: for /opt/app, the line /opt/app/bin matches
            // but /opt/apple does not.
            if (line == name ||
                (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '/'))
                return true;
        }
    }
    return false;
}

[[nodiscard]] Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                               std::string_view prefix) {
    // mkdtemp overwrites the six X characters in this buffer, so the returned path is built from
    // it afterwards.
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
