#include "platform/detached.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/child_environment_posix.h"

namespace quorvane::platform {

[[nodiscard]] Result<> spawn_detached(const std::vector<std::string>& argv,
                                      const SecretString* secret_environment_entry) {
    assert(!argv.empty());
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return make_error("cannot start " + argv[0] + ": out of memory");
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return make_error("cannot start " + argv[0] + ": out of memory");
    }
    int rc = 0;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (rc == 0)
            rc = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                    fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    // File actions run in the order they were added, so this closes descriptors 3 and up after the
    // standard three are in place; the child then keeps no file or pipe of this process open.
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addchdir_np(&actions, "/");
    sigset_t empty;
    sigset_t all;
    ::sigemptyset(&empty);
    ::sigfillset(&all);
    // Blocked and ignored signals are inherited across a spawn; the empty mask and the default
    // actions keep this process's choices out of the child.
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(&attributes, &empty);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
    // Its own session: no terminal, and a hang-up or signal aimed at the shell's group does not reach it.
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(&attributes,
                                        POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    if (rc == 0) {
        std::vector<char*> args;
        for (const std::string& argument : argv)
            args.push_back(const_cast<char*>(argument.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp = child_environment::merged_environment({}, secret_environment_entry);
        rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return make_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    // Should it end while this process still runs, it is collected so that no zombie stays behind.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

} // namespace quorvane::platform
