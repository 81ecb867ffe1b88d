#pragma once

#include "base/result.h"

namespace quorvane::engine {

// Why the engine could not be started, stopped or reached. The text of a launch failure is the line the
// engine status file records for it (see launch_status_line).
enum class EngineError {
    // Launch: the folder of the running executable is unknown.
    NoResourceFolder = 1,
    // Launch: engine/node or engine/server/server.js is missing.
    FilesMissing,
    // Launch: a capture file for the engine's output can be neither created nor used.
    CaptureFileUnusable,
    // Launch: the guardian and the engine could not be spawned.
    SpawnFailed,
    // Launch: another launch holds the slot; the engine this one spawned was stopped again.
    SlotTaken,
    // Probe: not an http address on this machine's loopback.
    NotLocal,
    // Probe: a program of another user listens where a load of the address may go.
    ForeignListener,
    // Probe: no connection could be made to any address of the host.
    Unreachable,
    // Probe: a connection was made, and the answer was not "HTTP/1.1 200".
    Unhealthy,
    // Stop: the mutex was never registered, or its slot is empty.
    NotRunning,
};
constexpr ErrorDomain error_domain(EngineError) {
    return ErrorDomain::Engine;
}

} // namespace quorvane::engine
