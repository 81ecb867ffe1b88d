/*
 * Checks and writes go through the one open descriptor, so the file that was inspected is the file
 * that gets the bytes, even if the path is swapped meanwhile.
 */
#include "platform/append_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_io.h"

namespace quorvane::platform {

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd;
    do {
        // With O_NONBLOCK a FIFO that has no reader fails at once instead of hanging the caller.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return make_error("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat info {};
    // Failures are collected rather than returned, so the close below is reached every time.
    Result<void> result;
    if (::fstat(fd, &info) != 0)
        result = make_error("cannot inspect " + path.string() + ": " + std::strerror(errno));
    else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        result = make_error(path.string() + " is not a regular file of this user");
    else if (const int error = posix::write_all(fd, bytes); error != 0)
        result = make_error("cannot write " + path.string() + ": " + std::strerror(error));
    ::close(fd);
    return result;
}

} // namespace quorvane::platform
