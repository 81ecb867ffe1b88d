/*
 * Freezes the build's macros into one constant shared by reference.
 */
#include "config/build_settings.h"

namespace quorvane::config {

const BuildSettings& build_settings() {
    // Filled by position: all four are string_views, so a swapped pair still compiles.
    static constexpr BuildSettings kSettings{
        QUORVANE_VERSION,
        QUORVANE_UPDATE_ENDPOINT,
        QUORVANE_UPDATE_PUBLIC_KEY,
        QUORVANE_UPDATE_CA_BUNDLE,
    };
    return kSettings;
}

} // namespace quorvane::config
