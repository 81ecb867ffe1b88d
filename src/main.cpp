// The executable links nothing of GTK or WebKit: it settles what a start needs to know whether it is the
// first (the configuration, the single-instance claim) and only then loads the frame and window layers,
// so that a later start hands over and ends without loading the display and web machinery (launch.h).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/launch.h"
#include "app/start_request.h"
#include "base/log.h"
#include "config/config.h"
#include "engine/launcher.h"
#include "platform/environment.h"
#include "platform/thread.h"

namespace {

using namespace quorvane;

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

[[noreturn]] void end(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// The configuration is materialised on a thread of its own with a generous stack, and nothing goes on
// until it is there.
shell::Context materialise_context() {
    std::optional<Result<shell::Context>> context;
    auto started = platform::run_on_thread_and_join(kConfigThreadStack,
                                                    [&] { context = config::materialize_context(); });
    if (!started) {
        log::error(log::kApp, "unable to create thread with 8MiB stack");
        end(1);
    }
    if (!context || !*context) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                     context ? (*context).error().message.c_str() : "no context");
        end(101);
    }
    return std::move(**context);
}

} // namespace

int main(int argc, char** argv) {
    app::Launch launch;
    // Read before anything is handed over: a refused argument ends this start and reaches nobody.
    auto request = app::read_start_request(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!request) {
        std::fprintf(stderr, "%s\n", request.error().message.c_str());
        end(2);
    }
    // The override key leaves the environment before anything can start a thread or a process that
    // would inherit it; from here on it lives only in memory, for the engine's launch.
    launch.override_key = platform::take_from_process_environment(engine::kMasterKeyVariable);
    launch.context = materialise_context();
    launch.build_settings = config::build_settings();

    instance::InstanceClaim claim =
        instance::claim_instance(launch.context.identifier, launch.context.product_name,
                                 launch.context.executable_name, app::handover_arguments(*request));
    if (!claim.first)
        end(claim.exit_code);
    if (request->quit) {
        // Nothing runs that could be asked to quit, and a request to quit starts nothing.
        std::fprintf(stderr, "%s is not running: nothing to quit\n", launch.context.product_name.c_str());
        end(0);
    }
    launch.start_request = std::move(*request);
    launch.instance = std::move(claim.first);

    auto frame_layer = app::load_layer(app::kFrameLayerFile, app::kFrameLayerEntry);
    if (!frame_layer)
        app::end_without_layer(frame_layer.error().message);
    (*frame_layer)(&launch);
    end(1); // the layers end the process themselves
}
