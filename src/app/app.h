#pragma once

#include "app/launch.h"

namespace quorvane::app {

// Composes the shell, builds it and runs it as the first start until it exits; the process ends inside.
[[noreturn]] void run(Launch launch);

} // namespace quorvane::app
