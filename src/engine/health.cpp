#include "engine/health.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/net.h"

namespace quorvane::engine {
namespace {

constexpr std::string_view kHealthyStatusLine = "HTTP/1.1 200";
constexpr std::size_t kAnswerBufferSize = 64;

// One health exchange on a fresh connection: the request, then the first read only. An engine that is up
// answers its status line at once, and reading on would let a slow or chatty server hold the caller
// longer.
bool answers_healthy(platform::Socket& socket, const std::string& request) {
    (void)platform::set_receive_timeout(socket, kProbeReceiveTimeout);
    (void)platform::set_send_timeout(socket, kProbeSendTimeout);
    if (!platform::send_all(socket, request))
        return false;
    std::array<char, kAnswerBufferSize> answer{};
    auto received = platform::receive_once(socket, answer);
    if (!received || *received < kHealthyStatusLine.size())
        return false;
    return std::string_view(answer.data(), kHealthyStatusLine.size()) == kHealthyStatusLine;
}

} // namespace

bool is_local_url(const url::Url& address) {
    if (!address.host)
        return false;
    const std::string& host = *address.host;
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

std::vector<platform::SocketAddress> local_connection_addresses(const url::Url& address) {
    if (address.scheme != "http" || !is_local_url(address))
        return {};
    const std::string& host = *address.host;
    const std::uint16_t port = address.port.value_or(kDefaultEnginePort);
    std::string_view literal = host;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    if (auto ip = platform::ip_literal_address(literal, port))
        return {*ip};
    std::vector<platform::SocketAddress> addresses;
    if (auto resolved = platform::resolve_addresses(host, port))
        addresses = std::move(*resolved);
    if (host == "localhost") {
        // The resolver may know only one of them (a hosts file without ::1), while the web view's own
        // resolver answers localhost with both.
        for (std::string_view loopback : {"::1", "127.0.0.1"}) {
            const auto ip = platform::ip_literal_address(loopback, port);
            const bool known = std::any_of(addresses.begin(), addresses.end(), [&](const auto& known) {
                return known.size == ip->size &&
                       std::equal(known.bytes.begin(), known.bytes.begin() + known.size, ip->bytes.begin());
            });
            if (!known)
                addresses.push_back(*ip);
        }
    }
    return addresses;
}

platform::ListenerOwner local_listener_owner(const std::vector<platform::SocketAddress>& addresses,
                                             const ListenerOwnerOf& owner_of) {
    bool ours = false;
    for (const auto& address : addresses) {
        const auto owner = owner_of(address);
        if (owner == platform::ListenerOwner::Other)
            return owner;
        ours = ours || owner == platform::ListenerOwner::Ours;
    }
    return ours ? platform::ListenerOwner::Ours : platform::ListenerOwner::None;
}

platform::ListenerOwner local_listener_owner(const std::vector<platform::SocketAddress>& addresses) {
    return local_listener_owner(
        addresses, [](const platform::SocketAddress& address) { return platform::listener_owner(address); });
}

std::string foreign_listener_reason(const url::Url& address) {
    const std::uint16_t port = address.port.value_or(kDefaultEnginePort);
    return "Another user's program is listening on " + address.host.value_or("") + ":" +
           std::to_string(port) + "; not connecting";
}

std::optional<std::string> refuse_local_load(std::string_view address_text) {
    auto parsed = url::parse(address_text);
    if (!parsed)
        return std::nullopt;
    const auto addresses = local_connection_addresses(*parsed);
    if (addresses.empty())
        return std::nullopt;
    if (local_listener_owner(addresses) == platform::ListenerOwner::Other)
        return foreign_listener_reason(*parsed);
    return std::nullopt;
}

Result<> probe_health(std::string_view address_text) {
    auto parsed = url::parse(address_text);
    if (!parsed || parsed->scheme != "http" || !is_local_url(*parsed))
        return make_error(EngineError::NotLocal, "not a local http address: " + std::string(address_text));
    const std::vector<platform::SocketAddress> addresses = local_connection_addresses(*parsed);
    if (addresses.empty())
        return make_error(EngineError::Unreachable, "no address for " + std::string(address_text));
    // Any user of the machine can listen on a loopback port before our engine does, on any of the
    // addresses the name stands for. Where a server of another user may get the window's connection,
    // the address is not our engine's: the window would give its pages the bridge.
    if (local_listener_owner(addresses) == platform::ListenerOwner::Other)
        return make_error(EngineError::ForeignListener, foreign_listener_reason(*parsed));

    // The host as serialised: an IPv6 host keeps its brackets in the request's Host line.
    const std::string request =
        "GET /api/health HTTP/1.1\r\nHost: " + *parsed->host + "\r\nConnection: close\r\n\r\n";
    bool connected = false;
    // A name such as localhost gives ::1 and 127.0.0.1, and the engine listens on one of them only.
    for (const platform::SocketAddress& address : addresses) {
        auto socket = platform::connect_with_timeout(address, kProbeConnectTimeout);
        if (!socket)
            continue;
        connected = true;
        // The listener may have changed hands since the tables were read.
        if (!platform::listener_of_this_user(address))
            return make_error(EngineError::ForeignListener, foreign_listener_reason(*parsed));
        if (answers_healthy(*socket, request))
            return {};
    }
    if (!connected)
        return make_error(EngineError::Unreachable, "no connection to " + std::string(address_text));
    return make_error(EngineError::Unhealthy, std::string(address_text) + " did not answer healthy");
}

} // namespace quorvane::engine
