/*
 * Opens a shared module that lies beside the executable and returns the address of one named
 * function in it. The companion function logs why a load failed and ends the process.
 */
#include "app/layers.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

#include "base/log.h"
#include "platform/paths.h"

namespace quorvane::app {

void end_without_layer(const std::string& why) {
    log::error(log::kApp, "unable to load the window layer: " + why);
    // _Exit runs no exit handlers or static destructors and need not write out buffered output, so
    // every open stream is flushed first.
    std::fflush(nullptr);
    std::_Exit(1);
}

Result<LayerEntry> load_layer(const char* file, const char* entry) {
    // Found through the executable's real location, as the web extension and the engine are.
    auto folder = platform::executable_dir();
    if (!folder)
        return make_error("its folder is unknown: " + folder.error().message);
    const std::string path = (*folder / file).string();
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char* message = dlerror();
        return make_error(message ? message : path);
    }
    if (void* found = dlsym(module, entry))
        return reinterpret_cast<LayerEntry>(found);
    return make_error(path + " has no " + entry);
}

} // namespace quorvane::app
