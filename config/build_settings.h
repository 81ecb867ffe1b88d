#pragma once

#include <string_view>

namespace quorvane::config {

// What differs between builds of the same sources: the version and the updater settings. Each
// executable compiles build_settings.cpp with its own values (qv_use_build_settings in CMake), so a
// test build can carry its own update endpoint and signing key without a second copy of the shell.
struct BuildSettings {
    std::string_view version;
    std::string_view update_endpoint;   // https://…/latest.json
    std::string_view update_public_key; // base64 of the Minisign public key file
    std::string_view update_ca_bundle;  // a CA bundle file for the endpoint, or empty for the system's store
};

const BuildSettings& build_settings();

} // namespace quorvane::config
