#include "platform/process.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace quorvane::platform {

struct ChildProcessAccess {
    static ChildProcess make(int pid, int pidfd) { return ChildProcess(pid, pidfd); }
};

namespace {

Error errno_error(int error) {
    return Error{std::strerror(error)};
}

// The variable name of a "NAME=value" entry (the whole text when it has no '=').
std::string_view entry_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The inherited environment with the overrides applied. The result points into environ and into the
// request's strings; it must be used before either changes.
std::vector<char*> merged_environment(const std::vector<std::string>& overrides) {
    std::vector<char*> result;
    for (char** entry = environ; entry && *entry; ++entry)
        result.push_back(*entry);
    for (const std::string& entry : overrides) {
        const std::string_view name = entry_name(entry);
        bool replaced = false;
        for (char*& existing : result) {
            if (entry_name(existing) == name) {
                existing = const_cast<char*>(entry.c_str());
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result.push_back(const_cast<char*>(entry.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

class FileActions {
  public:
    FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions() {
        if (m_ok)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
    bool m_ok = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes() {
        if (m_ok)
            ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return m_ok; }
    posix_spawnattr_t* get() { return &m_attributes; }

  private:
    posix_spawnattr_t m_attributes;
    bool m_ok = false;
};

} // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_waited(std::exchange(other.m_waited, true)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_waited = std::exchange(other.m_waited, true);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

Result<void> ChildProcess::kill() {
    if (m_pid <= 0 || m_waited)
        return std::unexpected(errno_error(ESRCH));
    if (m_pidfd >= 0) {
        if (::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) != 0)
            return std::unexpected(errno_error(errno));
        return {};
    }
    // Without a process descriptor the id is still safe to use: until we wait for the child, the
    // kernel keeps its id reserved, even after it has ended.
    if (::kill(m_pid, SIGKILL) != 0)
        return std::unexpected(errno_error(errno));
    return {};
}

Result<void> ChildProcess::wait() {
    if (m_pid <= 0 || m_waited)
        return std::unexpected(errno_error(ECHILD));
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return std::unexpected(errno_error(errno));
    m_waited = true;
    return {};
}

Result<ChildProcess> spawn_process(const SpawnRequest& request) {
    assert(!request.argv.empty());
    assert(request.standard_output && request.standard_error);

    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok())
        return std::unexpected(errno_error(ENOMEM));

    int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), request.standard_output->native_handle(),
                                                STDOUT_FILENO);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), request.standard_error->native_handle(),
                                                STDERR_FILENO);
    // Our own descriptors are close-on-exec, but libraries loaded into the shell may not be as careful;
    // the child gets the three standard streams and nothing else.
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_directory.c_str());
    if (rc != 0)
        return std::unexpected(errno_error(rc));

    // A blocked or ignored signal in the shell (GLib and GTK change some) must not carry over into the
    // child, where it would, for example, make a termination request go unnoticed.
    sigset_t empty;
    sigset_t all;
    ::sigemptyset(&empty);
    ::sigfillset(&all);
    rc = ::posix_spawnattr_setsigmask(attributes.get(), &empty);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0)
        return std::unexpected(errno_error(rc));

    std::vector<char*> argv;
    for (const std::string& argument : request.argv)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp = merged_environment(request.environment_overrides);

    pid_t pid = -1;
    // glibc starts the child with vfork semantics and reports a failed exec as the result, so a missing
    // or non-executable program is an error here rather than a child that dies at once.
    rc = ::posix_spawn(&pid, request.program.c_str(), actions.get(), attributes.get(), argv.data(),
                       envp.data());
    if (rc != 0)
        return std::unexpected(errno_error(rc));

    // The child cannot have been collected yet (only its owner waits for it), so its id still names it
    // even if it has already ended, and the descriptor opened now refers to it for good. Kernels older
    // than 5.3 have no process descriptors; the child is then held by id alone, which stays safe for the
    // same reason.
    // The kernel makes the descriptor close-on-exec by itself.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return ChildProcessAccess::make(pid, pidfd < 0 ? -1 : pidfd);
}

} // namespace quorvane::platform
