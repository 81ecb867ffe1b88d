#include "engine/health.h"

#include "platform/net.h"

#include <array>
#include <optional>
#include <string>

namespace quorvane::engine {
namespace {

constexpr std::string_view kHealthyStatusLine = "HTTP/1.1 200";
constexpr std::size_t kAnswerBufferSize = 64;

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

    // The host as serialised: an IPv6 host keeps its brackets, and that form is not a literal for the
    // socket layer, so it goes to the name resolver like a name does.
    const std::string& host = *parsed->host;
    const std::uint16_t port = parsed->port.value_or(kDefaultEnginePort);
    std::optional<platform::SocketAddress> address = platform::ip_literal_address(host, port);
    if (!address) {
        auto resolved = platform::resolve_first_address(host, port);
        if (!resolved)
            return false;
        address = *resolved;
    }

    auto socket = platform::connect_with_timeout(*address, kProbeConnectTimeout);
    if (!socket)
        return false;
    (void)platform::set_receive_timeout(*socket, kProbeReceiveTimeout);
    (void)platform::set_send_timeout(*socket, kProbeSendTimeout);

    const std::string request = "GET /api/health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (!platform::send_all(*socket, request))
        return false;

    // Only the first read counts: an engine that is up answers its status line at once, and reading on
    // would let a slow or chatty server hold the caller longer.
    std::array<char, kAnswerBufferSize> answer{};
    auto received = platform::receive_once(*socket, answer);
    if (!received || *received < kHealthyStatusLine.size())
        return false;
    return std::string_view(answer.data(), kHealthyStatusLine.size()) == kHealthyStatusLine;
}

} // namespace quorvane::engine
