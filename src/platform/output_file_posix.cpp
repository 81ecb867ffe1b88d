#include "platform/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/posix_io.h"

namespace quorvane::platform {
namespace {

[[nodiscard]] Result<> error_from_errno(std::string_view what, int error) {
    return make_error(std::string(what) + ": " + std::strerror(error));
}

std::unexpected<Error> open_error(bool foreign, const std::filesystem::path& path, std::string_view reason) {
    std::string message = "cannot open " + path.string() + ": " + std::string(reason);
    if (foreign)
        return make_error(FileError::Foreign, std::move(message));
    return make_error(std::move(message));
}

// Ours to write: a regular file of this process's user. A folder of our own is not foreign (nobody else
// can have put it there) but cannot be written either.
bool ours(const struct stat& info) {
    return info.st_uid == ::geteuid() && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

} // namespace

Result<OutputFile> OutputFile::open_checked(const std::filesystem::path& path, int mode_flags) {
    // O_NOFOLLOW: a link planted at the name must not make us write another file. O_NONBLOCK: a FIFO
    // planted there must not hold the caller (the UI thread at start) until somebody reads it. Neither
    // flag changes anything for the regular file we expect.
    int fd;
    do {
        fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | mode_flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // The open can fail because of what is there (a link, another user's file in a sticky folder, a
        // FIFO without a reader) or because nothing can be created at all (no such folder, no room).
        struct stat info {};
        const bool foreign = ::lstat(path.c_str(), &info) == 0 && !ours(info);
        return open_error(foreign, path, std::strerror(error));
    }
    OutputFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        return open_error(false, path, std::strerror(error));
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return open_error(true, path, "not a regular file of this user");
    // Back to blocking writes, as a child handed this file expects of its output.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

Result<OutputFile> OutputFile::create_or_truncate(const std::filesystem::path& path) {
    auto file = open_checked(path, 0);
    if (file && ::ftruncate(file->m_fd.get(), 0) != 0) {
        const int error = errno;
        return open_error(false, path, std::strerror(error));
    }
    return file;
}

Result<OutputFile> OutputFile::open_for_append(const std::filesystem::path& path) {
    return open_checked(path, O_APPEND);
}

Result<OutputFile> OutputFile::null_device() {
    int fd;
    do {
        fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        return make_error(std::string("cannot open /dev/null: ") + std::strerror(error));
    }
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept = default;
OutputFile::~OutputFile() = default;

Result<> OutputFile::write_all(std::string_view bytes) {
    if (const int error = posix::write_all(m_fd.get(), bytes); error != 0)
        return error_from_errno("write", error);
    return {};
}

} // namespace quorvane::platform
