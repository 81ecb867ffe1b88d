#pragma once

namespace quorvane::app {

// Composes the shell, builds it and runs it until it exits; the process ends inside.
[[noreturn]] void run();

} // namespace quorvane::app
