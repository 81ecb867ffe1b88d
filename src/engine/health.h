#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "engine/default_address.h"
#include "url/url.h"

namespace quorvane::engine {

// Bounds of one health probe.
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{400};
inline constexpr std::chrono::milliseconds kProbeReceiveTimeout{800};
inline constexpr std::chrono::milliseconds kProbeSendTimeout{800};

// True when the URL's host names this machine's loopback: exactly "127.0.0.1", "localhost", "[::1]" or
// "::1" as the parser serialised it. Any other host (127.0.0.2, 0.0.0.0, the machine's own name) and a
// URL without a host give false.
bool is_local_url(const url::Url& address);

// Asks the engine at the address whether it is up: an http address on the loopback; each address of the
// host in the resolver's order (an IP literal, bracketed or not, is its own one address) gets one fresh
// TCP connection, "GET /api/health", and a look at the first 12 bytes of the first read, which must be
// "HTTP/1.1 200"; the first healthy one ends the probe. A listener that belongs to another user of the
// machine ends it as not healthy: it is not our engine. Every failure (no parse, another scheme, a
// non-local host, no connection, a time-out, another answer) is simply "not healthy"; nothing is logged.
// Non-local addresses never touch the network. Takes at most about 2 s per address plus any name
// resolution.
bool probe_health(std::string_view address_text);

} // namespace quorvane::engine
