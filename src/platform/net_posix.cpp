/*
 * Turns host text into socket addresses and carries TCP traffic over them through the POSIX socket
 * calls. An address comes from ip_literal_address or resolve_addresses as raw bytes and goes to
 * connect_with_timeout, whose Socket the time-out, send and receive functions then use. Failures
 * come back as error results naming the failed call. The descriptor is non-blocking only while
 * connecting, since the later time-outs rely on blocking calls.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace quorvane::platform {

// The one friend of Socket, so the free functions below reach the descriptor without a public
// accessor. make() hands ownership of fd to the Socket, while fd() only lends it.
struct SocketAccess {
    static Socket make(int fd) { return Socket(fd); }
    static int fd(const Socket& socket) { return socket.m_fd.get(); }
};

namespace {

// sockaddr_storage can hold an address of any supported family, so this keeps the copies into
// `bytes` within bounds.
static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes));

// Takes the error number by value, so that callers read errno before building the text or closing
// a socket can change it.
Error errno_error(std::string_view what, int error) {
    return Error{std::string(what) + ": " + std::strerror(error)};
}

// Records the size of the concrete structure, not of the buffer (16 for sockaddr_in), because
// connect() is later given that length.
template <class Address>
SocketAddress to_socket_address(const Address& address) {
    SocketAddress result;
    std::memcpy(result.bytes.data(), &address, sizeof(address));
    result.size = sizeof(address);
    return result;
}

const sockaddr* as_sockaddr(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.bytes.data());
}

[[nodiscard]] Result<> set_timeout(Socket& socket, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    // Splits the time-out into whole seconds and the rest in microseconds: 1500 ms gives 1 s and
    // 500000 µs. Zero means no limit to the kernel, not an immediate failure.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(SocketAccess::fd(socket), SOL_SOCKET, option, &value, sizeof(value)) != 0)
        return std::unexpected(errno_error("setsockopt", errno));
    return {};
}

} // namespace

std::optional<SocketAddress> ip_literal_address(std::string_view text, std::uint16_t port) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string host(text);
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return to_socket_address(v4);
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return to_socket_address(v6);
    }
    return std::nullopt;
}

[[nodiscard]] Result<std::vector<SocketAddress>> resolve_addresses(std::string_view host,
                                                                   std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    const std::string node(host);
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(node.c_str(), service.c_str(), &hints, &results);
    // getaddrinfo returns its own codes, which gai_strerror explains; strerror would give the
    // wrong text.
    if (rc != 0)
        return make_error(std::string("getaddrinfo: ") + ::gai_strerror(rc));
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
        SocketAddress address;
        if (entry->ai_addrlen > sizeof(address.bytes))
            continue;
        // Copied out because the entries go away with freeaddrinfo below.
        std::memcpy(address.bytes.data(), entry->ai_addr, entry->ai_addrlen);
        address.size = static_cast<std::uint32_t>(entry->ai_addrlen);
        addresses.push_back(address);
    }
    ::freeaddrinfo(results);
    if (addresses.empty())
        return make_error("getaddrinfo: no address");
    return addresses;
}

Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept = default;
Socket::~Socket() = default;

[[nodiscard]] Result<Socket> connect_with_timeout(const SocketAddress& address,
                                                  std::chrono::milliseconds timeout) {
    const int family = as_sockaddr(address)->sa_family;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0)
        return std::unexpected(errno_error("socket", errno));
    // Owned from here on, so each early return below closes the descriptor.
    Socket socket = SocketAccess::make(fd);

    // A non-blocking connect lets us bound the wait; poll() then tells when it has finished.
    if (::connect(fd, as_sockaddr(address), address.size) != 0) {
        if (errno != EINPROGRESS)
            return std::unexpected(errno_error("connect", errno));
        // A fixed deadline keeps signals from stretching the wait: each retry of poll() gets only
        // what is left.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Rounded up, so that a remaining 0.4 ms waits 1 ms instead of counting as expired.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::unexpected(errno_error("connect", ETIMEDOUT));
            pollfd entry{fd, POLLOUT, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return std::unexpected(errno_error("poll", errno));
            if (ready == 0)
                return std::unexpected(errno_error("connect", ETIMEDOUT));
            break;
        }
        // poll() also wakes for a failed connection, so being ready proves nothing yet; SO_ERROR
        // holds the outcome, 0 for success.
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return std::unexpected(errno_error("getsockopt", errno));
        if (error != 0)
            return std::unexpected(errno_error("connect", error));
    }

    // Back to blocking mode: the send and receive time-outs apply to blocking calls.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(errno_error("fcntl", errno));
    return socket;
}

[[nodiscard]] Result<> set_receive_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    return set_timeout(socket, SO_RCVTIMEO, timeout);
}

[[nodiscard]] Result<> set_send_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    return set_timeout(socket, SO_SNDTIMEO, timeout);
}

[[nodiscard]] Result<> send_all(Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed connection fail with EPIPE instead of raising SIGPIPE. The
        // send time-out bounds each call, not the whole loop, and after an error part of the bytes
        // may already be sent.
        const ssize_t sent = ::send(SocketAccess::fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_error("send", errno));
        }
        if (sent == 0)
            return make_error("send: nothing accepted");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

[[nodiscard]] Result<std::size_t> receive_once(Socket& socket, std::span<char> buffer) {
    // Loops only when a signal interrupts the wait; an expired receive time-out ends it as an
    // error. The buffer must not be empty, or the 0 returned would look like a shutdown.
    for (;;) {
        const ssize_t received = ::recv(SocketAccess::fd(socket), buffer.data(), buffer.size(), 0);
        if (received >= 0)
            return static_cast<std::size_t>(received);
        if (errno != EINTR)
            return std::unexpected(errno_error("recv", errno));
    }
}

} // namespace quorvane::platform
