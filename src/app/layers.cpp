#include "app/layers.h"

#include <cstdio>
#include <cstdlib>

#include "platform/paths.h"

namespace quorvane::app {

void end_without_layer(const std::string& why) {
    std::fprintf(stderr, "unable to load the window layer: %s\n", why.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

// Found through the executable's real location, as the web extension and the engine are.
std::string layer_path(const char* file) {
    auto folder = platform::executable_dir();
    if (!folder)
        end_without_layer("its folder is unknown: " + folder.error().message);
    return (*folder / file).string();
}

} // namespace quorvane::app
