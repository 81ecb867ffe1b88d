#include "engine/launcher.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/data_dir.h"
#include "engine/health.h"
#include "platform/output_file.h"
#include "platform/paths.h"

namespace quorvane::engine {
namespace {

// Existence as the launch means it: the path can be queried, whether file or folder. A dangling link
// cannot be queried and so does not exist.
bool path_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::status(path, error));
}

const char* true_false(bool value) {
    return value ? "true" : "false";
}

// A capture file for the engine's output. Something that is not ours at its name (another user's file,
// a link, a FIFO, in a temporary folder shared with others) gets nothing: the engine then writes to the
// null device and still starts, so a planted file can neither receive its output nor keep it from
// starting. Nothing when the file can be neither created nor used, which abandons the launch.
std::optional<platform::OutputFile> open_capture_file(const std::filesystem::path& path) {
    auto file = platform::OutputFile::create_or_truncate(path);
    if (file)
        return std::move(*file);
    if (file.error().is(platform::FileError::Foreign)) {
        if (auto null_device = platform::OutputFile::null_device())
            return std::move(*null_device);
    }
    return std::nullopt;
}

std::string spawned_line(const LaunchedEngine& launched) {
    return "spawned ok: pid=" + std::to_string(launched.program_pid);
}

} // namespace

std::optional<platform::ChildProcess> EngineMutex::put(platform::ChildProcess child) {
    std::lock_guard lock(m_mutex);
    if (m_child)
        return child;
    m_child = std::move(child);
    return std::nullopt;
}

std::optional<platform::ChildProcess> EngineMutex::take_if(int pid) {
    std::lock_guard lock(m_mutex);
    if (!m_child || m_child->pid() != pid)
        return std::nullopt;
    return std::exchange(m_child, std::nullopt);
}

bool EngineMutex::visit(const std::function<void(const platform::ChildProcess&)>& visit) {
    std::lock_guard lock(m_mutex);
    if (!m_child)
        return false;
    visit(*m_child);
    return true;
}

std::optional<platform::ChildProcess> EngineMutex::take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_child, std::nullopt);
}

Result<LaunchedEngine> launch_engine(EngineMutex& mutex, const url::Url& server,
                                     const platform::Environment& env,
                                     const ObtainMasterKey& obtain_master_key) {
    return launch_engine_from(platform::executable_dir(), mutex, server, env, obtain_master_key);
}

namespace {

struct EngineFiles {
    std::filesystem::path runtime;
    std::filesystem::path server_dir;
    std::filesystem::path server_script;
};

Result<EngineFiles> find_engine_files(const Result<std::filesystem::path>& resource_dir) {
    if (!resource_dir)
        return make_error(EngineError::NoResourceFolder, "resource_dir err: " + resource_dir.error().message);
    const std::filesystem::path& root = *resource_dir;
    const std::filesystem::path engine_dir = root / kEngineFolder;
    EngineFiles files;
    files.runtime = engine_dir / platform::executable_file_name(kEngineRuntime);
    files.server_dir = engine_dir / kEngineServerFolder;
    files.server_script = files.server_dir / kEngineServerScript;

    if (!path_exists(files.runtime) || !path_exists(files.server_script)) {
        // Both files are looked at again for the message, so it tells the state of each.
        return make_error(EngineError::FilesMissing,
                          "missing files: resource_dir=" + root.string() +
                              " node_exists=" + true_false(path_exists(files.runtime)) +
                              " server_exists=" + true_false(path_exists(files.server_script)));
    }
    return files;
}

} // namespace

Result<> engine_files_ready() {
    TRY(find_engine_files(platform::executable_dir()));
    return {};
}

Result<LaunchedEngine> launch_engine_from(const Result<std::filesystem::path>& resource_dir,
                                          EngineMutex& mutex, const url::Url& server,
                                          const platform::Environment& env,
                                          const ObtainMasterKey& obtain_master_key) {
    const EngineFiles files = TRY(find_engine_files(resource_dir));
    const std::filesystem::path& root = *resource_dir;
    const std::filesystem::path& runtime = files.runtime;
    const std::filesystem::path& server_dir = files.server_dir;
    const std::filesystem::path& server_script = files.server_script;

    platform::SpawnRequest request;
    request.program = runtime;
    // The script is named relative to the working directory, as the runtime resolves it from there.
    request.argv = {runtime.string(), std::string(kEngineServerScript)};
    request.working_directory = server_dir;

    // The URL parser drops a port equal to the scheme's default, so http on port 80 gets the engine's
    // own default too.
    const std::uint16_t port = server.port.value_or(kDefaultEnginePort);
    request.environment_overrides = {
        "PORT=" + std::to_string(port),
        // The engine serves the loopback whatever name the address uses for it.
        "HOSTNAME=127.0.0.1",
        "NODE_ENV=production",
        "QUORVANE_DESKTOP=1",
    };
    // The key lives on only in the child's environment: the key and the entry built from it are secret
    // strings, wiped when the launch ends, whichever way it ends.
    std::optional<platform::SecretString> master_key = obtain_master_key();
    platform::SecretString key_entry;
    if (master_key) {
        key_entry.reserve(kMasterKeyVariable.size() + 1 + master_key->size());
        key_entry.append(kMasterKeyVariable);
        key_entry.append("=");
        key_entry.append(master_key->view());
        request.secret_environment_entry = &key_entry;
    }

    const std::filesystem::path temp = temp_dir(env);
    const std::filesystem::path stdout_path = temp / kEngineStdoutFile;
    const std::filesystem::path stderr_path = temp / kEngineStderrFile;
    auto standard_output = open_capture_file(stdout_path);
    if (!standard_output)
        return make_error(EngineError::CaptureFileUnusable, "cannot use " + stdout_path.string());
    auto standard_error = open_capture_file(stderr_path);
    if (!standard_error)
        return make_error(EngineError::CaptureFileUnusable, "cannot use " + stderr_path.string());
    request.standard_output = &*standard_output;
    request.standard_error = &*standard_error;

    // The guardian stands between the shell and the engine, so that whatever the engine starts ends with
    // the shell, even a process that left the engine's group and session, and even when the shell is
    // killed; it also keeps the capture files capped. Without it there is no launch: an engine started
    // without it could outlive the shell.
    const std::filesystem::path guardian = root / platform::kGuardianProgram;
    // The capture files are closed on our side when they go out of scope; the guardian has its own copies.
    auto child = platform::spawn_guarded(guardian, kEngineStopGrace, request, stdout_path, stderr_path);
    if (!child)
        return make_error(EngineError::SpawnFailed, "spawn err: node=" + runtime.string() +
                                                        " server=" + server_script.string() +
                                                        " err=" + child.error().message);
    const LaunchedEngine launched{child->program_pid};
    if (auto refused = mutex.put(std::move(child->guardian))) {
        // Another launch got there first; its engine keeps the port.
        (void)refused->stop_group(kEngineStopGrace + kGuardianStopMargin);
        // The text is the status line of a spawn, as the engine did start.
        return make_error(EngineError::SlotTaken, spawned_line(launched));
    }
    return launched;
}

std::optional<std::string> launch_status_line(const Result<LaunchedEngine>& launched) {
    if (launched)
        return spawned_line(*launched);
    if (launched.error().is(EngineError::CaptureFileUnusable))
        return std::nullopt;
    return launched.error().message;
}

Result<> stop_engine(EngineMutex* mutex) {
    if (!mutex)
        return make_error(EngineError::NotRunning, "no engine mutex");
    std::optional<platform::ChildProcess> child = mutex->take();
    if (!child)
        return make_error(EngineError::NotRunning, "no engine running");
    // The guardian gives the engine and everything it started a request to shut down, the grace time to
    // end, and kills whatever is left; it ends once all of them have been collected. One that does not
    // end a little after the grace time is killed itself, and the engine (killed when its guardian ends)
    // goes with it. A guardian that has already ended is simply collected.
    (void)child->stop_group(kEngineStopGrace + kGuardianStopMargin);
    return {};
}

} // namespace quorvane::engine
