#pragma once

// What the process spawner shares with the guardian program, on Linux only.

#include "platform/process.h"

namespace quorvane::platform::detail {

// Starts the request's program as spawn_process does, with its standard output and error on the given
// descriptors (which stay the caller's) and, unless `report` is -1, that descriptor as its descriptor 3,
// the one descriptor beyond the standard streams that it gets.
[[nodiscard]] Result<ChildProcess> spawn_with_descriptors(const SpawnRequest& request, int standard_output,
                                                          int standard_error, int report = -1);

} // namespace quorvane::platform::detail
