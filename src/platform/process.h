#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/output_file.h"
#include "platform/secret_string.h"

namespace quorvane::platform {

// A started child process that has not been waited for yet. It leads a process group of its own (its
// id is the group's id) and is held by process id and by a process file descriptor, so a signal sent
// through it can never reach a process that reused the id. Closing (destruction) neither stops nor
// waits for the child.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int pid() const { return m_pid; }
    // The process descriptor (-1 where the kernel gives none): readable once the child has ended. Stays
    // the child's: a caller that watches it beyond the child's life takes a copy of its own.
    int pidfd() const { return m_pidfd; }

    // Stops the child and everything it started in its process group: asks the group to end (SIGTERM),
    // gives it up to `grace` to do so, kills whatever is left of it (SIGKILL), then waits for the child
    // without a time limit and collects it. Blocks its caller for up to `grace` plus the kill. Fails only
    // for a child that was already collected; a child that had already ended is simply collected.
    [[nodiscard]] Result<> stop_group(std::chrono::milliseconds grace);

    // Blocks until the child has ended and collects it. Fails when it was already collected.
    [[nodiscard]] Result<> wait();

private:
    friend struct ChildProcessAccess;
    ChildProcess(int pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}

    // Waits up to `timeout` for the child to end, without collecting it.
    bool wait_ended(std::chrono::milliseconds timeout);

    int m_pid = -1;
    int m_pidfd = -1;
    bool m_waited = false;
};

struct SpawnRequest {
    std::filesystem::path program;           // started as it is, without a search of PATH
    std::vector<std::string> argv;           // the whole argument vector, argv[0] included
    std::filesystem::path working_directory; // for the child only; the caller's stays as it is
    // "NAME=value" entries applied in order on top of this process's own environment: an entry replaces
    // the inherited variable of the same name, or is added after the inherited ones. The strings are
    // used in place, not copied.
    std::vector<std::string> environment_overrides;
    // One more such entry that holds a secret (the master key), applied after the others; used in place,
    // so the only copies are the caller's, which wipes its own when it is done.
    const SecretString* secret_environment_entry = nullptr;
    // Standard input is the null device; standard output and error go to these files.
    const OutputFile* standard_output = nullptr;
    const OutputFile* standard_error = nullptr;
};

// How a child ended: the code it exited with, or the signal that ended it (then non-zero).
struct ChildExit {
    int code = 0;
    int signal = 0;
};

// What a program wrote while it ran, and how it ended.
struct CapturedRun {
    ChildExit exit;
    std::string output;
    std::string error_output;
};

struct CaptureLimits {
    // More standard output than this abandons the run.
    std::size_t max_output = 0;
    // Standard error beyond this is read and dropped.
    std::size_t max_error_output = 0;
    // From the start to the end of the program and of its output.
    std::chrono::milliseconds time_limit{0};
};

// Runs a program to its end, as spawn_process starts it but with standard output and error collected
// (the request's output files are not used). A program that writes more than `max_output` bytes, or has
// not ended and closed its output within `time_limit`, is killed with its whole group and the run fails
// ("output larger than N bytes", "did not end within N s"). Blocks its caller for the run. Linux only so
// far: the updater's transfers are its one user.
[[nodiscard]] Result<CapturedRun> run_capturing_output(const SpawnRequest& request,
                                                       const CaptureLimits& limits);

// Starts a child process in a process group of its own. No other descriptor of this process reaches the
// child, its signal mask is empty and every signal has its default action. The child is killed when the
// thread that started it ends (with the process, as the launch runs on the main thread), so it never
// outlives the shell, however the shell ends. The error text is the operating system's description of
// why the program could not be started (for example "Permission denied").
[[nodiscard]] Result<ChildProcess> spawn_process(const SpawnRequest& request);

} // namespace quorvane::platform
