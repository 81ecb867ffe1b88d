#include "app/updater_facility.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/guarded.h"
#include "base/lifetime.h"
#include "base/worker_pool.h"
#include "webview_shell/shell_app.h"

namespace quorvane::update {
namespace {

using shell::CommandResult;

// What the page has checked and downloaded so far, shared with the workers.
struct PageState {
    std::mutex mutex;
    std::optional<Update> offered;
    std::shared_ptr<PackageFile> package;
};

class UpdaterFacility final : public shell::Facility {
public:
    explicit UpdaterFacility(MakeUpdateWorld make_world)
        : m_make_world(std::move(make_world)), m_state(std::make_shared<PageState>()) {}
    std::string_view name() const override { return "updater"; }

    bool start(shell::App& app, shell::Window&, const shell::Invocation& call, shell::Reply& reply) override {
        const std::string& op = call.command;
        const bool check = op == "updater.check";
        const bool download = op == "updater.download" || op == "updater.download_and_install";
        const bool install = op == "updater.install" || op == "updater.download_and_install";
        if (!check && !download && !install)
            return false;
        // Taken here, on the main thread, so that a call that cannot run costs no thread; the worker
        // holds it until its work is done.
        auto operation = try_begin_operation();
        if (!operation) {
            std::exchange(reply, nullptr)(CommandResult(make_error(std::string(kOperationRunning))));
            return true;
        }
        // The work runs on one of the application's workers, for as long as a download takes; the page
        // hears the outcome on the main thread, while this facility is there.
        base::post_and_reply(
            app.workers(), app.ui_runner(), m_lifetime.token(),
            [world = m_make_world(app), state = m_state, check, download, install,
             operation = std::move(operation)]() mutable -> CommandResult {
                const auto done = std::move(operation);
                return guarded(
                    "updater", [&] { return run(*world, *state, check, download, install); },
                    [] { return CommandResult(make_error("the update failed unexpectedly")); });
            },
            std::exchange(reply, nullptr));
        return true;
    }

private:
    [[nodiscard]] static CommandResult run(UpdateCycleWorld& world, PageState& state, bool check,
                                           bool download, bool install) {
        auto updater = TRY(world.create_updater());
        if (check)
            return check_now(*updater, state);
        if (download) {
            auto downloaded = download_now(*updater, state);
            if (!downloaded)
                return downloaded;
        }
        if (install) {
            std::shared_ptr<PackageFile> package;
            {
                std::lock_guard lock(state.mutex);
                if (!state.package)
                    return make_error("no downloaded update to install");
                package = state.package;
            }
            TRY(install_update(world, *updater, *package));
        }
        return nlohmann::json(nullptr);
    }

    [[nodiscard]] static CommandResult check_now(AppUpdater& updater, PageState& state) {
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
            state.package.reset();
        }
        auto package = TRY(updater.download(*offered));
        std::lock_guard lock(state.mutex);
        state.package = std::move(package);
        return nlohmann::json(nullptr);
    }

    MakeUpdateWorld m_make_world;
    std::shared_ptr<PageState> m_state;
    // Last, so that it ends first: an answer that arrives later is dropped.
    base::Lifetime m_lifetime;
};

} // namespace

std::unique_ptr<shell::Facility> make_updater_facility(MakeUpdateWorld make_world) {
    return std::make_unique<UpdaterFacility>(std::move(make_world));
}

} // namespace quorvane::update
