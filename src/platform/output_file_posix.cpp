#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

#include "platform/output_file.h"
#include "platform/posix_io.h"

namespace quorvane::platform {
namespace {

Result<void> error_from_errno(std::string_view what, int error) {
    return make_error(std::string(what) + ": " + std::strerror(error));
}

} // namespace

Result<OutputFile> OutputFile::create_or_truncate(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        return make_error("cannot open " + path.string() + ": " + std::strerror(error));
    }
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> OutputFile::write_all(std::string_view bytes) {
    if (const int error = posix::write_all(m_fd, bytes); error != 0)
        return error_from_errno("write", error);
    return {};
}

} // namespace quorvane::platform
