#pragma once

// The one owner of a started process's identity: its id and the kernel object that names that very
// process (a pidfd on Linux, the process handle on Windows), so that a signal or a wait through it can
// never reach a process that later reused the id.

#include <utility>

#include "base/unique_fd.h"

namespace quorvane::platform {

#ifdef _WIN32
// Closes a process handle (a HANDLE); defined with the Windows process spawner.
void close_process_handle(void* handle) noexcept;
#endif

// Move-only; a moved-from Pid is empty. Closing it neither stops nor waits for the process.
class Pid {
public:
    Pid() = default;
#ifdef _WIN32
    // Takes over `process`, a process handle (HANDLE) with the rights to wait for and end the process.
    Pid(int id, void* process) noexcept : m_id(id), m_process(process) {}
    void* handle() const noexcept {
        return m_process;
    }
#else
    // `pidfd` may be empty on a kernel without process descriptors; the process is then held by id alone.
    Pid(int id, base::UniqueFd pidfd) noexcept : m_id(id), m_pidfd(std::move(pidfd)) {}
    int pidfd() const noexcept {
        return m_pidfd.get();
    }
#endif
    Pid(Pid&& other) noexcept {
        take(other);
    }
    Pid& operator=(Pid&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Pid(const Pid&) = delete;
    Pid& operator=(const Pid&) = delete;
    ~Pid() {
        reset();
    }

    int id() const noexcept {
        return m_id;
    }
    explicit operator bool() const noexcept {
        return m_id > 0;
    }

    void reset() noexcept {
        m_id = -1;
#ifdef _WIN32
        if (void* process = std::exchange(m_process, nullptr))
            close_process_handle(process);
#else
        m_pidfd.reset();
#endif
    }

private:
    void take(Pid& other) noexcept {
        m_id = std::exchange(other.m_id, -1);
#ifdef _WIN32
        m_process = std::exchange(other.m_process, nullptr);
#else
        m_pidfd = std::move(other.m_pidfd);
#endif
    }

    int m_id = -1;
#ifdef _WIN32
    void* m_process = nullptr;
#else
    base::UniqueFd m_pidfd;
#endif
};

} // namespace quorvane::platform
