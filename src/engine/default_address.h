#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::engine {

// The local engine's address, used when no other server address is set or the one set does not parse:
// the loopback address, the engine's own port, no trailing slash.
inline constexpr std::string_view kDefaultServerAddress = "http://127.0.0.1:47831";

// The port the engine serves on when the server address names none: the default address's own port.
inline constexpr std::uint16_t kDefaultEnginePort = [] {
    std::uint32_t port = 0;
    for (char c : kDefaultServerAddress.substr(kDefaultServerAddress.rfind(':') + 1))
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    return static_cast<std::uint16_t>(port);
}();
static_assert(kDefaultEnginePort == 47831);

} // namespace quorvane::engine
