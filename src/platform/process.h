#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/output_file.h"
#include "platform/pid.h"
#include "platform/secret_string.h"

namespace quorvane::platform {

// A started child process that has not been waited for yet. It leads a process group of its own (its
// id is the group's id) and is held by process id and by a process file descriptor, so a signal sent
// through it can never reach a process that reused the id. Closing (destruction) neither stops nor
// waits for the child.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    int pid() const { return m_process.id(); }
    // A descriptor that becomes readable once the child has ended, for a caller that watches it in its
    // event loop; it stays owned by this object. -1 on a system without one.
    int pidfd() const {
#ifdef _WIN32
        return -1;
#else
        return m_process.pidfd();
#endif
    }

    // Stops the child and everything it started in its process group: asks the group to end (SIGTERM),
    // gives it up to `grace` to do so, kills whatever is left of it (SIGKILL), then waits for the child
    // without a time limit and collects it. Blocks its caller for up to `grace` plus the kill. Fails only
    // for a child that was already collected; a child that had already ended is simply collected.
    [[nodiscard]] Result<> stop_group(std::chrono::milliseconds grace);

    // Blocks until the child has ended and collects it. Fails when it was already collected.
    [[nodiscard]] Result<> wait();

private:
    friend struct ChildProcessAccess;
    explicit ChildProcess(Pid process) : m_process(std::move(process)) {}

    // Waits up to `timeout` for the child to end, without collecting it.
    bool wait_ended(std::chrono::milliseconds timeout);

    // Empty once moved from, which every operation treats as a child already collected.
    Pid m_process;
    bool m_waited = false;
};

// What a child gets when the thread that started it ends.
enum class ParentDeath {
    // Killed outright: a child that must never outlive its starter.
    Kill,
    // Asked to end (SIGTERM): a child that ends what it leads itself before it goes.
    Terminate,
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
    ParentDeath parent_death = ParentDeath::Kill;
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

// Takes one piece of a program's standard output as it arrives; an error abandons the run with it.
using OutputSink = std::function<Result<>(std::string_view)>;

// run_capturing_output with standard output handed to `sink` piece by piece instead of collected (the
// answer's `output` stays empty), so output of any size is never held whole; `max_output` still bounds
// it.
[[nodiscard]] Result<CapturedRun> run_streaming_output(const SpawnRequest& request,
                                                       const CaptureLimits& limits, const OutputSink& sink);

// Starts a child process in a process group of its own. No other descriptor of this process reaches the
// child, its signal mask is empty and every signal has its default action. The child is killed (or, as
// the request's parent_death says, asked to end) when the thread that started it ends, so it never
// outlives the shell, however the shell ends. The error text is the operating system's description of
// why the program could not be started (for example "Permission denied").
[[nodiscard]] Result<ChildProcess> spawn_process(const SpawnRequest& request);

// The guardian program, relative to the installation folder.
inline constexpr std::string_view kGuardianProgram = "lib/quorvane-guardian";

// A program started under the guardian: the guardian is the child the caller holds (stops, waits for,
// watches), the program runs below it.
struct GuardedChild {
    ChildProcess guardian;
    int program_pid = 0;
};

// Starts the request's program as spawn_process does, with the guardian program `guardian` between this
// process and it. The program gets exactly what spawn_process would give it (arguments, working
// directory, environment, the null device as its input, no other descriptor, an empty signal mask and
// default dispositions), except that output going to a regular file reaches it through the guardian,
// which keeps at most the newest kCaptureLimit bytes in the file at `standard_output_path` or
// `standard_error_path`. The guardian ends the program's whole tree, everything it started included,
// when it is asked to end (stop_group), when this thread ends, however it ends, and when the program
// ends by itself: a request to end (SIGTERM) to every process of it, up to `grace` for them to end, a
// kill for whatever is left, and all of them collected; then it ends too, with the program's exit code
// (128 + the signal for a program that a signal ended). A stop_group of the guardian should give it a
// little more than `grace`. The error text is the operating system's description of why the program
// could not be started, or names the guardian when that is what could not be started. Windows has no
// guardian program yet: there the program is started directly, as spawn_process does.
[[nodiscard]] Result<GuardedChild> spawn_guarded(const std::filesystem::path& guardian,
                                                 std::chrono::milliseconds grace, const SpawnRequest& request,
                                                 const std::filesystem::path& standard_output_path,
                                                 const std::filesystem::path& standard_error_path);

// How much of a guarded program's output a capture file keeps: the newest this many bytes.
inline constexpr std::size_t kCaptureLimit = 8 * 1024 * 1024;

} // namespace quorvane::platform
