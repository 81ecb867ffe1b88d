#pragma once

// The one owner of a file descriptor, used wherever a descriptor must be closed exactly once.

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvane::base {

// Closes `fd` once, never twice. Returns 0, or the errno of a failure the file system reported (a
// deferred write error). An interrupted close is not retried and counts as done: Linux has released the
// descriptor before the close can be interrupted, so a second close could only hit a descriptor that
// another thread opened meanwhile under the same number; POSIX leaves the descriptor's state unspecified
// then, and a leak is the lesser fault.
inline int close_fd(int fd) noexcept {
#ifdef _WIN32
    if (::_close(fd) != 0)
        return errno;
#else
    if (::close(fd) != 0 && errno != EINTR)
        return errno;
#endif
    return 0;
}

// A file descriptor of ours, closed on destruction. Move-only; a moved-from owner is empty.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    explicit operator bool() const noexcept { return m_fd >= 0; }
    int get() const noexcept { return m_fd; }

    // Gives the descriptor up to the caller, who closes it from now on.
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes the descriptor held so far (its error, if any, is lost: a caller that cares uses close())
    // and holds `fd` instead.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
        if (old >= 0)
            (void)close_fd(old);
    }

    // Closes the descriptor now and reports what the close said: 0, or the errno of a write error the
    // file system deferred to the close. The owner is empty afterwards either way.
    [[nodiscard]] int close() noexcept {
        const int old = std::exchange(m_fd, -1);
        return old >= 0 ? close_fd(old) : 0;
    }

private:
    int m_fd = -1;
};

} // namespace quorvane::base
