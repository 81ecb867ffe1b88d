#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "single_instance/single_instance.h"

namespace quorvane::instance {

// Held by the one running instance for the life of the process: while it exists, later starts of the
// same user hand their InstanceStart over to it instead of running. Destruction stops listening.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
};

struct ClaimedInstance {
    std::unique_ptr<InstanceGuard> guard;
};

// Claims the instance named `identifier` for the current user, or hands `start` to the instance that
// holds it (the claim's `first` is then empty, and this process ends with exit code 0). `on_second_start`
// is called on a thread of the guard's own; a window layer moves the call over to its own thread. An
// error means neither worked (the running instance did not answer).
Result<InstanceClaim> claim_single_instance(std::string_view identifier, const InstanceStart& start,
                                            OnSecondStart on_second_start);

} // namespace quorvane::instance
