#pragma once

// Loading the layers a first start runs (launch.h), and ending a start that cannot load one.

#include <string>

#include "base/result.h"

namespace quorvane::app {

struct Launch;
// The function the loader calls in a layer; it runs on until the process ends inside.
using LayerEntry = void (*)(Launch*);

// Loads the layer `file` (relative to the executable's folder) and finds `entry` in it. The error names
// the file. The loader's errors are per thread, so this reports them on the thread that calls it.
[[nodiscard]] Result<LayerEntry> load_layer(const char* file, const char* entry);
// Ends the start with code 1, saying that the window layer could not be loaded and why.
[[noreturn]] void end_without_layer(const std::string& why);

} // namespace quorvane::app
