#pragma once

// Finding the layers a first start loads (launch.h), and ending a start that cannot load one.

#include <string>

namespace quorvane::app {

// The full path of a layer's file; ends the start, saying why, when the executable's folder is unknown.
std::string layer_path(const char* file);
// Ends the start with code 1, saying that the window layer could not be loaded and why.
[[noreturn]] void end_without_layer(const std::string& why);

} // namespace quorvane::app
