#include "app/app.h"
#include "engine/launcher.h"
#include "platform/environment.h"

int main() {
    // The override key leaves the environment before anything can start a thread or a process that
    // would inherit it; from here on it lives only in memory, for the engine's launch.
    auto override_key =
        quorvane::platform::take_from_process_environment(quorvane::engine::kMasterKeyVariable);
    quorvane::app::run(std::move(override_key));
}
