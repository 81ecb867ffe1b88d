#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/identity.h"
#include "base/result.h"
#include "engine/engine_error.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "url/url.h"

namespace quorvane::engine {

// The one lock of the shell's own: a slot that is empty or holds the engine child that this shell
// started: the engine's guardian, which ends when the engine ends (its pidfd tells when) and ends the
// engine when it is stopped. A launch puts the child in; whoever takes it out (exit handling, the
// update cycle, the watch that saw it end) owns it and stops it, so a child is stopped at most once even
// when they race.
class EngineMutex {
public:
    EngineMutex() = default;
    EngineMutex(const EngineMutex&) = delete;
    EngineMutex& operator=(const EngineMutex&) = delete;

    // Fills the empty slot. A slot that holds a child already keeps it: the new child is handed back,
    // for the caller to stop, as two engines would fight over one port.
    [[nodiscard]] std::optional<platform::ChildProcess> put(platform::ChildProcess child);
    // Empties the slot and returns what it held.
    std::optional<platform::ChildProcess> take();
    // Empties the slot only when it holds the child with this process id: a watch that saw its child
    // end takes nothing that a stop took before it, nor a child started after that.
    std::optional<platform::ChildProcess> take_if(int pid);

    // Runs `visit` on the held child under the lock, so a stop cannot take it meanwhile; false when the
    // slot is empty.
    bool visit(const std::function<void(const platform::ChildProcess&)>& visit);

private:
    std::mutex m_mutex;
    std::optional<platform::ChildProcess> m_child;
};

// Engine files inside the resource folder.
inline constexpr std::string_view kEngineFolder = identity::kEngineFolder;
// The runtime program, "node" (node.exe on Windows: platform::executable_file_name).
inline constexpr std::string_view kEngineRuntime = "node";
inline constexpr std::string_view kEngineServerFolder = "server";
inline constexpr std::string_view kEngineServerScript = "server.js";

// The variable that carries the master key: the engine reads it, and an override of the same name in
// the shell's own environment takes precedence over every stored key.
inline constexpr std::string_view kMasterKeyVariable = "QUORVANE_MASTER_KEY";

// Produces the master key when the engine is about to be started, or nothing.
using ObtainMasterKey = std::function<std::optional<platform::SecretString>()>;

// A started engine: the process id of the engine program itself (its guardian is the mutex's child).
struct LaunchedEngine {
    int program_pid = 0;
};

// Starts the engine from the folder of the running executable, under the installation's guardian
// program (lib/quorvane-guardian), which the mutex then holds: engine/node with the argument
// "server.js", working in engine/server, with the server address's port and the master key in its
// environment, standard input from the null device and its output in the capture files of the
// temporary folder. A started child is put into the mutex; an EngineError says why there is none. The
// master key is obtained only once the engine files are known to be there, and it is not kept. `env` is
// where the temporary folder is looked up; the child inherits this process's own environment.
[[nodiscard]] Result<LaunchedEngine> launch_engine(EngineMutex& mutex, const url::Url& server,
                                                   const platform::Environment& env,
                                                   const ObtainMasterKey& obtain_master_key);

// Whether the engine's files are in the executable's folder, or what is missing, in the words a launch
// would give (the caller records them in the status file). A launch looks again itself: this tells
// ahead of it whether the master key will be wanted.
[[nodiscard]] Result<> engine_files_ready();

// The same launch with the resource folder (or the reason there is none) given by the caller; the
// public entry above passes the executable's folder. Tests lay out their own engine folder with it.
[[nodiscard]] Result<LaunchedEngine> launch_engine_from(const Result<std::filesystem::path>& resource_dir,
                                                        EngineMutex& mutex, const url::Url& server,
                                                        const platform::Environment& env,
                                                        const ObtainMasterKey& obtain_master_key);

// The line the engine status file records for a launch's outcome ("spawned ok: pid=…", "missing
// files: …"), for the caller to write with write_engine_status; nothing for an unusable capture file,
// which leaves the file as it was. A launch whose engine was stopped again because another one holds
// the slot still records that it spawned.
std::optional<std::string> launch_status_line(const Result<LaunchedEngine>& launched);

// How long a stop gives the engine and the processes it started to end after the request to shut down.
inline constexpr std::chrono::milliseconds kEngineStopGrace{3000};
// How much longer than the grace the shell waits for the guardian to have killed and collected the rest.
inline constexpr std::chrono::milliseconds kGuardianStopMargin{1500};

// Stops the engine child that the shell started together with every process it started: a request to
// shut down (SIGTERM) to all of them, up to kEngineStopGrace for them to end, then SIGKILL to whatever
// is left; then waits for the child and collects it. The mutex holds the engine's guardian, which does
// this; the shell kills the guardian when it has not ended kGuardianStopMargin after the grace time.
// Blocks the caller for up to the grace time and the margin: the update cycle calls it on its worker
// thread, the exit handling once the windows are gone. Fails with EngineError::NotRunning when the
// mutex was never registered (nullptr) or the slot is empty; succeeds once it has taken a child out,
// even one that had already ended. Failures on the way are silent.
[[nodiscard]] Result<> stop_engine(EngineMutex* mutex);

} // namespace quorvane::engine
