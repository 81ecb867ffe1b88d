#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvane::platform {

// What a start of the shell hands to the instance that already runs.
struct InstanceStart {
    std::vector<std::string> arguments;
    std::string working_folder;
};

// Held by the one running instance for the life of the process: while it exists, later starts of the
// same user hand their InstanceStart over to it instead of running. Destruction stops listening.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
};

struct InstanceClaim {
    // Set when this start is the running instance; empty when the start was handed over to the one that
    // already runs, after which this process ends with exit code 0.
    std::unique_ptr<InstanceGuard> guard;
};

// Called for every later start, on a thread of the guard's own; a window layer moves the call over to
// its own thread.
using OnSecondStart = std::function<void(InstanceStart start)>;

// Claims the instance named `identifier` for the current user, or hands `start` to the instance that
// holds it. An error means neither worked (the running instance did not answer).
Result<InstanceClaim> claim_single_instance(std::string_view identifier, const InstanceStart& start,
                                            OnSecondStart on_second_start);

} // namespace quorvane::platform
