#pragma once

#include <functional>

namespace quorvane::engine {

// Asks the running shell to start its local engine again the way its start did (the master key, the
// ownership check of the listener, the wait for health), for a caller that stopped the engine and then
// could not go on (an update whose install failed). Callable from any thread; returns at once. The
// shell registers it as managed state of the application when it supervises an engine of its own.
struct EngineRestart {
    std::function<void()> request;
};

} // namespace quorvane::engine
