#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/win32.h"

namespace quorvane::platform {

struct SocketAccess {
    static Socket make(SOCKET s) { return Socket(static_cast<std::intptr_t>(s)); }
    static SOCKET get(const Socket& socket) { return static_cast<SOCKET>(socket.m_fd); }
};

namespace {

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes));

constexpr std::intptr_t kNoSocket = -1; // INVALID_SOCKET as it is kept in Socket
static_assert(static_cast<SOCKET>(kNoSocket) == INVALID_SOCKET);

Error socket_error(std::string_view what, int error) {
    return Error{std::string(what) + ": " + win32::error_text(static_cast<DWORD>(error))};
}

// Winsock must be started once in the process before any other call; it stays started until exit.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

template <class Address> SocketAddress to_socket_address(const Address& address) {
    SocketAddress result;
    std::memcpy(result.bytes.data(), &address, sizeof(address));
    result.size = sizeof(address);
    return result;
}

const sockaddr* as_sockaddr(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.bytes.data());
}

Result<void> set_timeout(Socket& socket, int option, std::chrono::milliseconds timeout) {
    // Winsock takes the time-out as a DWORD of milliseconds, not as a timeval.
    const DWORD value = static_cast<DWORD>(timeout.count());
    if (::setsockopt(SocketAccess::get(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                     sizeof(value)) != 0)
        return std::unexpected(socket_error("setsockopt", ::WSAGetLastError()));
    return {};
}

} // namespace

std::optional<SocketAddress> ip_literal_address(std::string_view text, std::uint16_t port) {
    if (!winsock_ready())
        return std::nullopt;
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

Result<SocketAddress> resolve_first_address(std::string_view host, std::uint16_t port) {
    if (!winsock_ready())
        return make_error("Windows sockets are not available");
    auto wide_host = win32::to_wide(host);
    if (!wide_host)
        return make_error("GetAddrInfoW: the host is not valid text");
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* results = nullptr;
    const std::wstring service = std::to_wstring(port);
    const int rc = ::GetAddrInfoW(wide_host->c_str(), service.c_str(), &hints, &results);
    if (rc != 0)
        return std::unexpected(socket_error("GetAddrInfoW", rc));
    SocketAddress first;
    const bool usable = results && results->ai_addrlen <= sizeof(first.bytes);
    if (usable) {
        std::memcpy(first.bytes.data(), results->ai_addr, results->ai_addrlen);
        first.size = static_cast<std::uint32_t>(results->ai_addrlen);
    }
    ::FreeAddrInfoW(results);
    if (!usable)
        return make_error("GetAddrInfoW: no address");
    return first;
}

Socket::Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, kNoSocket)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (m_fd != kNoSocket)
            ::closesocket(static_cast<SOCKET>(m_fd));
        m_fd = std::exchange(other.m_fd, kNoSocket);
    }
    return *this;
}

Socket::~Socket() {
    if (m_fd != kNoSocket)
        ::closesocket(static_cast<SOCKET>(m_fd));
}

Result<Socket> connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (!winsock_ready())
        return make_error("Windows sockets are not available");
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of every child, the engine included.
    const SOCKET s = ::WSASocketW(as_sockaddr(address)->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return std::unexpected(socket_error("socket", ::WSAGetLastError()));
    Socket socket = SocketAccess::make(s);

    // A non-blocking connect lets us bound the wait; select() then tells when it has finished.
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0)
        return std::unexpected(socket_error("ioctlsocket", ::WSAGetLastError()));
    if (::connect(s, as_sockaddr(address), static_cast<int>(address.size)) != 0) {
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return std::unexpected(socket_error("connect", error));
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const long ms = static_cast<long>(timeout.count());
        timeval limit{ms / 1000, (ms % 1000) * 1000};
        // A refused connection shows in the exception set, a completed one in the write set.
        const int ready = ::select(0, nullptr, &writable, &failed, &limit);
        if (ready == SOCKET_ERROR)
            return std::unexpected(socket_error("select", ::WSAGetLastError()));
        if (ready == 0)
            return std::unexpected(socket_error("connect", WSAETIMEDOUT));
        int so_error = 0;
        int length = sizeof(so_error);
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) != 0)
            return std::unexpected(socket_error("getsockopt", ::WSAGetLastError()));
        if (so_error != 0)
            return std::unexpected(socket_error("connect", so_error));
        if (!FD_ISSET(s, &writable))
            return std::unexpected(socket_error("connect", WSAECONNREFUSED));
    }

    // Back to blocking mode: the send and receive time-outs apply to blocking calls.
    non_blocking = 0;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0)
        return std::unexpected(socket_error("ioctlsocket", ::WSAGetLastError()));
    return socket;
}

Result<void> set_receive_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    return set_timeout(socket, SO_RCVTIMEO, timeout);
}

Result<void> set_send_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    return set_timeout(socket, SO_SNDTIMEO, timeout);
}

Result<void> send_all(Socket& socket, std::string_view bytes) {
    // Windows sends no signal for a peer that has gone away; send() just fails.
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int sent = ::send(SocketAccess::get(socket), bytes.data(), chunk, 0);
        if (sent == SOCKET_ERROR)
            return std::unexpected(socket_error("send", ::WSAGetLastError()));
        if (sent == 0)
            return make_error("send: nothing accepted");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<std::size_t> receive_once(Socket& socket, std::span<char> buffer) {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
    const int received = ::recv(SocketAccess::get(socket), buffer.data(), size, 0);
    if (received == SOCKET_ERROR)
        return std::unexpected(socket_error("recv", ::WSAGetLastError()));
    return static_cast<std::size_t>(received);
}

} // namespace quorvane::platform
