#include "engine/health.h"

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

bool probe_health(std::string_view address_text) {
    auto parsed = url::parse(address_text);
    if (!parsed || parsed->scheme != "http" || !is_local_url(*parsed))
        return false;

    // The host as serialised: an IPv6 host keeps its brackets in the request's Host line, and is probed
    // at the literal inside them.
    const std::string& host = *parsed->host;
    const std::uint16_t port = parsed->port.value_or(kDefaultEnginePort);
    std::string_view literal = host;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    std::vector<platform::SocketAddress> addresses;
    if (auto address = platform::ip_literal_address(literal, port)) {
        addresses.push_back(*address);
    } else {
        auto resolved = platform::resolve_addresses(host, port);
        if (!resolved)
            return false;
        addresses = std::move(*resolved);
    }

    // A name such as localhost gives ::1 and 127.0.0.1, and the engine listens on one of them only.
    const std::string request = "GET /api/health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    for (const platform::SocketAddress& address : addresses) {
        auto socket = platform::connect_with_timeout(address, kProbeConnectTimeout);
        if (!socket)
            continue;
        // Any user of the machine can listen on a loopback port before our engine does. A server of
        // another user is never taken for our engine: the window would give its pages the bridge.
        if (!platform::listener_of_this_user(address))
            return false;
        if (answers_healthy(*socket, request))
            return true;
    }
    return false;
}

} // namespace quorvane::engine
