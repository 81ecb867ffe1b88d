#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quorvane::platform {

// A socket address (IPv4 or IPv6 with its port), held as opaque bytes so that callers need no system
// header.
struct SocketAddress {
    std::array<std::byte, 128> bytes{};
    std::uint32_t size = 0;
};

// The address for a bare IPv4 ("127.0.0.1") or IPv6 ("::1", without brackets) literal; nothing for any
// other text.
std::optional<SocketAddress> ip_literal_address(std::string_view text, std::uint16_t port);

// Every address the system's name resolver gives for a TCP connection to host and port, in its order.
[[nodiscard]] Result<std::vector<SocketAddress>> resolve_addresses(std::string_view host, std::uint16_t port);

// Whether every TCP listener that can accept a connection to `address` (one bound to that address and
// port, or to the family's wildcard address, or an IPv6 socket that takes IPv4 too) belongs to this
// process's user, and there is at least one. The listeners come from the kernel's socket tables of this
// network namespace; a table that cannot be read counts as no listener.
bool listener_of_this_user(const SocketAddress& address);
// The decision for the user `uid` on the tables' text, as /proc/net/tcp and /proc/net/tcp6 give it.
bool listener_owned_by(const SocketAddress& address, unsigned uid, std::string_view tcp_table,
                       std::string_view tcp6_table);

// Who listens where a connection to `address` can land (the same listeners as above): nobody, only
// this process's user, or (one is enough) another user.
enum class ListenerOwner { None, Ours, Other };
ListenerOwner listener_owner(const SocketAddress& address);
ListenerOwner listener_owner(const SocketAddress& address, unsigned uid, std::string_view tcp_table,
                             std::string_view tcp6_table);

// A connected TCP socket, closed on destruction.
class Socket {
public:
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

private:
    friend struct SocketAccess;
#ifdef _WIN32
    // A Windows SOCKET (pointer-sized), which is no descriptor.
    explicit Socket(std::intptr_t fd) : m_fd(fd) {}
    std::intptr_t m_fd = -1;
#else
    explicit Socket(int fd) : m_fd(fd) {}
    base::UniqueFd m_fd;
#endif
};

// Opens a TCP connection, giving up after the timeout.
[[nodiscard]] Result<Socket> connect_with_timeout(const SocketAddress& address,
                                                  std::chrono::milliseconds timeout);

// Bounds each later receive or send; a call that waits longer fails.
[[nodiscard]] Result<> set_receive_timeout(Socket& socket, std::chrono::milliseconds timeout);
[[nodiscard]] Result<> set_send_timeout(Socket& socket, std::chrono::milliseconds timeout);

// Sends all bytes. A send that accepts nothing counts as a failure. A peer that has gone away is an
// error, never a signal to this process.
[[nodiscard]] Result<> send_all(Socket& socket, std::string_view bytes);

// One receive into the buffer: the number of bytes that arrived, 0 when the peer has shut the
// connection down.
[[nodiscard]] Result<std::size_t> receive_once(Socket& socket, std::span<char> buffer);

} // namespace quorvane::platform
