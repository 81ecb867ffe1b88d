/*
 * Resolves addresses, opens and uses TCP connections through Winsock, and finds out which user's
 * processes listen at an address. Resolving and connecting first make sure that Winsock has
 * started; the time-out, send and receive functions work on a Socket that connect_with_timeout has
 * made. The listener check takes another path: it collects process ids from the system's TCP table
 * and compares the user SID of each process with that of this one. Winsock reports errors through
 * WSAGetLastError, not errno, so the code is read right after the failing call.
 */
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace quorvane::platform {

// The one friend of Socket, converting between SOCKET and the pointer-sized integer that the
// shared header stores to stay free of Windows headers. make() passes ownership to the Socket;
// get() does not take it away.
struct SocketAccess {
    static Socket make(SOCKET s) { return Socket(static_cast<std::intptr_t>(s)); }
    static SOCKET get(const Socket& socket) { return static_cast<SOCKET>(socket.m_fd); }
};

namespace {

// Guards the copies into `bytes`: an address of any supported family fits in sockaddr_storage.
static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes));

constexpr std::intptr_t kNoSocket = -1; // INVALID_SOCKET as it is kept in Socket
// The move operations and the destructor compare against kNoSocket, so it must convert to exactly
// the value Winsock uses for no socket.
static_assert(static_cast<SOCKET>(kNoSocket) == INVALID_SOCKET);

// Winsock error codes are system error codes, so the general Windows message lookup can describe
// them.
Error socket_error(std::string_view what, int error) {
    return Error{std::string(what) + ": " + win32::error_text(static_cast<DWORD>(error))};
}

// Winsock must be started once in the process before any other call; it stays started until exit.
bool winsock_ready() {
    // The static runs WSAStartup on the first call only, even when threads race to it. A failure
    // is remembered too: later calls return false without another try.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// The size kept is that of the concrete structure, 16 for sockaddr_in and 28 for sockaddr_in6, as
// connect() expects, and not the 128 bytes of the buffer.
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

Result<> set_timeout(Socket& socket, int option, std::chrono::milliseconds timeout) {
    // Winsock takes the time-out as a DWORD of milliseconds, not as a timeval.
    const DWORD value = static_cast<DWORD>(timeout.count());
    if (::setsockopt(SocketAccess::get(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                     sizeof(value)) != 0)
        return std::unexpected(socket_error("setsockopt", ::WSAGetLastError()));
    return {};
}

} // namespace

// inet_pton needs a started Winsock here, so if that fails even a valid literal gives nothing.
// IPv4 is tried first; "::1" fails there and is taken by the IPv6 attempt.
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

Result<std::vector<SocketAddress>> resolve_addresses(std::string_view host, std::uint16_t port) {
    if (!winsock_ready())
        return make_error("Windows sockets are not available");
    // The wide resolver call takes UTF-16, so the host is converted first and text that cannot be
    // converted is refused before any lookup.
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
    // GetAddrInfoW returns the error code itself, so WSAGetLastError is not needed.
    if (rc != 0)
        return std::unexpected(socket_error("GetAddrInfoW", rc));
    std::vector<SocketAddress> addresses;
    for (const ADDRINFOW* entry = results; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(SocketAddress::bytes))
            continue;
        // Each address is copied, since the resolver's list is freed before the function returns.
        SocketAddress address;
        std::memcpy(address.bytes.data(), entry->ai_addr, entry->ai_addrlen);
        address.size = static_cast<std::uint32_t>(entry->ai_addrlen);
        addresses.push_back(address);
    }
    ::FreeAddrInfoW(results);
    if (addresses.empty())
        return make_error("GetAddrInfoW: no address");
    return addresses;
}

namespace {

// The owners of the TCP listeners of one family that accept connections to `address`: bound to it or
// to the family's wildcard address, on its port.
template <class Table, class Row>
bool collect_listener_owners(ULONG family, const SocketAddress& address, std::vector<DWORD>& owners) {
    // A first guess at the size that saves a separate call to ask for it; the loop below enlarges
    // the buffer when the table does not fit.
    std::vector<char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD rc =
            ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (rc == ERROR_INSUFFICIENT_BUFFER) {
            // The failed call has put the needed size into `size`. Connections come and go between
            // calls, so 4096 bytes are added for growth: a need of 20000 gives a buffer of 24096.
            // After four failed attempts the table counts as unreadable.
            buffer.resize(size + 4096);
            continue;
        }
        if (rc != NO_ERROR)
            return false;
        const auto* table = reinterpret_cast<const Table*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const Row& row = table->table[i];
            // The IPv4 and IPv6 rows have different field names, so the choice is made at compile
            // time and only the branch that fits Row is compiled.
            if constexpr (std::is_same_v<Row, MIB_TCPROW_OWNER_PID>) {
                const auto* target = reinterpret_cast<const sockaddr_in*>(address.bytes.data());
                // The low 16 bits of dwLocalPort hold the port in network byte order, as sin_port
                // does, so the two compare without conversion. Port 8080 (0x1F90) reads as 0x901F
                // on both sides.
                if (static_cast<u_short>(row.dwLocalPort) != target->sin_port)
                    continue;
                if (row.dwLocalAddr != target->sin_addr.s_addr && row.dwLocalAddr != htonl(INADDR_ANY))
                    continue;
            } else {
                const auto* target = reinterpret_cast<const sockaddr_in6*>(address.bytes.data());
                if (static_cast<u_short>(row.dwLocalPort) != target->sin6_port)
                    continue;
                static const UCHAR any[16] = {};
                if (std::memcmp(row.ucLocalAddr, &target->sin6_addr, 16) != 0 &&
                    std::memcmp(row.ucLocalAddr, any, 16) != 0)
                    continue;
            }
            // A process with several matching listeners is added once for each; the caller only
            // checks the same owner again.
            owners.push_back(row.dwOwningPid);
        }
        // True means that the table was read, even if no row matched; the caller tells that case
        // by the empty list.
        return true;
    }
    return false;
}

} // namespace

ListenerOwner listener_owner(const SocketAddress& address) {
    const int family = as_sockaddr(address)->sa_family;
    std::vector<DWORD> owners;
    // An address of any other family leaves `read` false and so ends as None.
    const bool read =
        family == AF_INET
            ? collect_listener_owners<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET, address, owners)
            : family == AF_INET6 && collect_listener_owners<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(
                                        AF_INET6, address, owners);
    if (!read || owners.empty())
        return ListenerOwner::None;
    // If our own user cannot be determined, nothing can be shown to be ours, so the answer is
    // Other.
    const auto user = win32::process_user_sid(::GetCurrentProcess());
    if (!user)
        return ListenerOwner::Other;
    // One owner that is not provably this user decides the result. That includes a process that
    // has exited since the table was read, because it can no longer be opened.
    for (DWORD pid : owners) {
        win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        // A process we may not even look at belongs to someone else.
        const auto owner = process ? win32::process_user_sid(process.get()) : std::nullopt;
        if (!owner || *owner != *user)
            return ListenerOwner::Other;
    }
    return ListenerOwner::Ours;
}

bool listener_of_this_user(const SocketAddress& address) {
    return listener_owner(address) == ListenerOwner::Ours;
}

// The source is left with kNoSocket, so its destructor does not close the handle that now belongs
// to this object.
Socket::Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, kNoSocket)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test a self-move would close the socket and then keep its dead handle.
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
    // From here the Socket owns the handle, so each error return below closes it.
    Socket socket = SocketAccess::make(s);

    // A non-blocking connect lets us bound the wait; select() then tells when it has finished.
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0)
        return std::unexpected(socket_error("ioctlsocket", ::WSAGetLastError()));
    if (::connect(s, as_sockaddr(address), static_cast<int>(address.size)) != 0) {
        const int error = ::WSAGetLastError();
        // WSAEWOULDBLOCK means that the connection is under way; any other code is a real failure.
        // A connect that succeeds at once skips the wait.
        if (error != WSAEWOULDBLOCK)
            return std::unexpected(socket_error("connect", error));
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const long ms = static_cast<long>(timeout.count());
        // select() takes seconds and microseconds: 2500 ms becomes 2 s and 500000 µs. Its first
        // argument is ignored on Windows.
        timeval limit{ms / 1000, (ms % 1000) * 1000};
        // A refused connection shows in the exception set, a completed one in the write set.
        const int ready = ::select(0, nullptr, &writable, &failed, &limit);
        if (ready == SOCKET_ERROR)
            return std::unexpected(socket_error("select", ::WSAGetLastError()));
        if (ready == 0)
            return std::unexpected(socket_error("connect", WSAETIMEDOUT));
        // Being ready only means that the attempt has ended. SO_ERROR gives the precise reason for
        // a failure, so it is asked before the sets are looked at.
        int so_error = 0;
        int length = sizeof(so_error);
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) != 0)
            return std::unexpected(socket_error("getsockopt", ::WSAGetLastError()));
        if (so_error != 0)
            return std::unexpected(socket_error("connect", so_error));
        // Catches a socket that woke only through the exception set while SO_ERROR gave no reason.
        if (!FD_ISSET(s, &writable))
            return std::unexpected(socket_error("connect", WSAECONNREFUSED));
    }

    // Back to blocking mode: the send and receive time-outs apply to blocking calls.
    non_blocking = 0;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0)
        return std::unexpected(socket_error("ioctlsocket", ::WSAGetLastError()));
    return socket;
}

Result<> set_receive_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    return set_timeout(socket, SO_RCVTIMEO, timeout);
}

Result<> set_send_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    return set_timeout(socket, SO_SNDTIMEO, timeout);
}

Result<> send_all(Socket& socket, std::string_view bytes) {
    // Windows sends no signal for a peer that has gone away; send() just fails.
    while (!bytes.empty()) {
        // send() takes its length as an int, so larger data goes out in pieces of at most 1 GiB; 3
        // GiB needs at least three rounds. The send time-out applies to each round, and an error
        // may come after part of the data has gone.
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
    // Capped because recv() also takes an int; a shorter receive is allowed by the contract. An
    // empty buffer must not be passed, as its 0 would read as a shutdown.
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
    const int received = ::recv(SocketAccess::get(socket), buffer.data(), size, 0);
    if (received == SOCKET_ERROR)
        return std::unexpected(socket_error("recv", ::WSAGetLastError()));
    return static_cast<std::size_t>(received);
}

} // namespace quorvane::platform
