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

// Starts the engine from the folder of the running executable, under the installation's guardian
// program (lib/quorvane-guardian), which the mutex then holds: engine/node with the argument
// "server.js", working in engine/server, with the server address's port and the master key in its
// environment, standard input from the null device and its output in the capture files of the
// temporary folder. Returns whether a child was started; a started child is put into the mutex. Every
// outcome except an unusable capture file is recorded with write_engine_status. The master key is
// obtained only once the engine files are known to be there, and it is not kept. `env` is where the
// temporary folder is looked up; the child inherits this process's own environment.
bool launch_engine(EngineMutex& mutex, const url::Url& server, const platform::Environment& env,
                   const ObtainMasterKey& obtain_master_key);

// Whether the engine's files are in the executable's folder; when they are not, the status file says
// what is missing, as a launch would. A launch looks again itself: this tells ahead of it whether the
// master key will be wanted.
bool engine_files_ready(const platform::Environment& env);

// The same launch with the resource folder (or the reason there is none) given by the caller; the
// public entry above passes the executable's folder. Tests lay out their own engine folder with it.
bool launch_engine_from(const Result<std::filesystem::path>& resource_dir, EngineMutex& mutex,
                        const url::Url& server, const platform::Environment& env,
                        const ObtainMasterKey& obtain_master_key);

// How long a stop gives the engine and the processes it started to end after the request to shut down.
inline constexpr std::chrono::milliseconds kEngineStopGrace{3000};
// How much longer than the grace the shell waits for the guardian to have killed and collected the rest.
inline constexpr std::chrono::milliseconds kGuardianStopMargin{1500};

// Stops the engine child that the shell started together with every process it started: a request to
// shut down (SIGTERM) to all of them, up to kEngineStopGrace for them to end, then SIGKILL to whatever
// is left; then waits for the child and collects it. The mutex holds the engine's guardian, which does
// this; the shell kills the guardian when it has not ended kGuardianStopMargin after the grace time.
// Blocks the caller for up to the grace time and the margin: the update cycle calls it on its worker
// thread, the exit handling once the windows are gone. Returns false when the mutex was never registered
// (nullptr) or the slot is empty; true once it has taken a child out, even one that had already ended.
// Failures on the way are silent.
bool stop_engine(EngineMutex* mutex);

} // namespace quorvane::engine
