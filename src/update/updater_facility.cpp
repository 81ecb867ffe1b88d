/*
 * Answers the page's update commands: check, download, install, and download and install in one
 * call. The invoke method sorts the command on the main thread, claims the single running
 * operation, and hands the rest to a worker while the window stays served. A check leaves its
 * offer in the shared page state, a download turns that offer into a package there, and an install
 * takes the package from it. An install therefore needs an earlier successful download, while a
 * download without an offer runs the check itself.
 */
#include "update/updater_facility.h"

#include <mutex>
#include <optional>

#include "base/guarded.h"
#include "webview_shell/off_main_thread.h"
#include "webview_shell/shell_app.h"

namespace quorvane::update {
namespace {

using shell::CommandResult;

// What the page has checked and downloaded so far, shared with the workers.
struct PageState {
    // Guards both fields below. It is held for brief reads and writes, not across a check,
    // download or install.
    std::mutex mutex;
    // Empty until a check finds an update, and emptied again by a later check that finds none.
    std::optional<Update> offered;
    // Null until a download succeeds.
    std::shared_ptr<PackageFile> package;
};

// Runs `work` on a thread of its own while the main loop keeps serving the window, and answers its
// result. When the application is asked to exit meanwhile, the work is abandoned.
[[nodiscard]] CommandResult run_off_main_thread(shell::App& app, std::function<CommandResult()> work) {
    auto result = shell::await_off_main_thread(app, [work = std::move(work)] {
        return guarded("updater", work,
                       [] { return CommandResult(make_error("the update failed unexpectedly")); });
    });
    // Empty means the wait was cut short by exit; work that failed comes back as a result holding
    // an error.
    if (!result)
        return make_error("the application is exiting");
    return std::move(*result);
}

// World and updater are built anew for each accepted call, so only the page state carries anything
// from one call to the next.
class UpdaterFacility final : public shell::Facility {
public:
    explicit UpdaterFacility(MakeUpdateWorld make_world)
        : m_make_world(std::move(make_world)), m_state(std::make_shared<PageState>()) {}
    std::string_view name() const override { return "updater"; }

    std::optional<CommandResult> invoke(shell::App& app, shell::Window&,
                                        const shell::Invocation& call) override {
        const std::string& op = call.command;
        const bool check = op == "updater.check";
        const bool download = op == "updater.download" || op == "updater.download_and_install";
        // The combined command sets both flags: "updater.download_and_install" gives download and
        // install true, so the worker runs the two blocks in turn.
        const bool install = op == "updater.install" || op == "updater.download_and_install";
        // An empty optional, unlike an error, says that the command is not one of this facility's.
        if (!check && !download && !install)
            return std::nullopt;
        // Taken here, on the main thread, so that a call that cannot run costs no thread; the worker
        // holds it until its work is done.
        auto operation = try_begin_operation();
        if (!operation)
            return CommandResult(make_error(std::string(kOperationRunning)));
        return run_off_main_thread(app,
                                   [&app, make_world = m_make_world, state = m_state, check, download,
                                    install, operation = std::move(operation)]() mutable -> CommandResult {
                                       // Moved into the first local, the operation is released
                                       // when the body returns, after the updater and the world
                                       // are destroyed.
                                       const auto done = std::move(operation);
                                       auto world = make_world(app);
                                       auto updater = TRY(world->create_updater());
                                       if (check)
                                           return check_now(*updater, *state);
                                       if (download) {
                                           auto downloaded = download_now(*updater, *state);
                                           // A failed download ends the call here, so the combined
                                           // command never goes on to install.
                                           if (!downloaded)
                                               return downloaded;
                                       }
                                       if (install) {
                                           std::shared_ptr<PackageFile> package;
                                           {
                                               // Copying the pointer under the lock keeps the
                                               // package alive through the install without holding
                                               // the mutex.
                                               std::lock_guard lock(state->mutex);
                                               if (!state->package)
                                                   return make_error("no downloaded update to install");
                                               package = state->package;
                                           }
                                           TRY(install_update(*world, *updater, *package));
                                       }
                                       return nlohmann::json(nullptr);
                                   });
    }

private:
    [[nodiscard]] static CommandResult check_now(AppUpdater& updater, PageState& state) {
        // A failed check returns before the state is touched, so an earlier offer stays.
        auto checked = TRY(updater.check());
        std::lock_guard lock(state.mutex);
        state.offered = checked;
        if (!checked)
            return nlohmann::json(nullptr);
        const Update& update = *checked;
        return nlohmann::json{
            {"version", update.version}, {"notes", update.notes}, {"date", update.pub_date}};
    }

    [[nodiscard]] static CommandResult download_now(AppUpdater& updater, PageState& state) {
        std::optional<Update> offered;
        {
            std::lock_guard lock(state.mutex);
            offered = state.offered;
        }
        if (!offered) {
            // The lock above must have ended by now, because check_now takes the same
            // non-recursive mutex. Its JSON is dropped; the offer is read back from the state.
            auto checked = check_now(updater, state);
            if (!checked)
                return checked;
            std::lock_guard lock(state.mutex);
            offered = state.offered;
        }
        if (!offered)
            return make_error("no update available");
        {
            // A new download replaces the one kept; its folder goes now, not after the next one.
            std::lock_guard lock(state.mutex);
            // If the download below then fails, no package is left and a later install reports
            // that there is none.
            state.package.reset();
        }
        auto package = TRY(updater.download(*offered));
        std::lock_guard lock(state.mutex);
        state.package = std::move(package);
        return nlohmann::json(nullptr);
    }

    MakeUpdateWorld m_make_world;
    // Shared with the worker's closure, so the state outlives this object if abandoned work still
    // uses it.
    std::shared_ptr<PageState> m_state;
};

} // namespace

std::unique_ptr<shell::Facility> make_updater_facility(MakeUpdateWorld make_world) {
    return std::make_unique<UpdaterFacility>(std::move(make_world));
}

} // namespace quorvane::update
