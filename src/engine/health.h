#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/default_address.h"
#include "engine/engine_error.h"
#include "platform/net.h"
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
// machine ends it as not healthy: it is not our engine. Every failure is "not healthy", of the kind that
// says why (EngineError::NotLocal for no parse, another scheme or a non-local host, ForeignListener,
// Unreachable for no connection, Unhealthy for a time-out or another answer); nothing is logged.
// Non-local addresses never touch the network. Takes at most about 2 s per address plus any name
// resolution.
[[nodiscard]] Result<> probe_health(std::string_view address_text);

// Every address a web view may connect to for a local http address, in the order it may try them: an IP
// literal is its own one address; a name gets every address the resolver gives in both families, and
// localhost both 127.0.0.1 and ::1 whatever the resolver says (WebKit's resolver answers localhost
// itself, with both). Nothing for an address that is not a local http one, or a name that resolves to
// nothing.
std::vector<platform::SocketAddress> local_connection_addresses(const url::Url& address);

// Who listens on a local address: another user when one of theirs listens on any of the addresses (a
// web view trying them in its order may land there), else this user when a listener of ours is on one
// of them, else nobody.
// `owner_of` says who listens where one address leads: the system's sockets, or a test's tables.
using ListenerOwnerOf = std::function<platform::ListenerOwner(const platform::SocketAddress&)>;
platform::ListenerOwner local_listener_owner(const std::vector<platform::SocketAddress>& addresses,
                                             const ListenerOwnerOf& owner_of);
platform::ListenerOwner local_listener_owner(const std::vector<platform::SocketAddress>& addresses);

// Whether the window may load the address: anything but a local http address may, and a local one when
// no program of another user listens where the load may go. Otherwise the text that says why not, for
// the boot page ("Another user's program is listening on localhost:47831; not connecting"). Reads the
// kernel's socket tables and may ask the name resolver: off the UI thread.
std::optional<std::string> refuse_local_load(std::string_view address_text);
// The reason text for the address's host and port.
std::string foreign_listener_reason(const url::Url& address);

} // namespace quorvane::engine
