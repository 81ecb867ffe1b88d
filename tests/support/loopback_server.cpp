/*
 * Binds a listening socket to a loopback port and serves its connections one after another on a
 * background thread. The constructor has the socket and port ready before it starts the thread, so
 * serve() reads the descriptor without a lock. Each request head is stored under the mutex for
 * last_request() before the handler runs, and the server closes the connection once the handler
 * returns. The destructor raises the stop flag, joins the thread and closes the listening socket
 * last, because the thread polls it until it ends.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane::test_support {
namespace {

// Returns what has arrived when the blank line, the peer's close, a receive error or the
// two-second limit ends the loop, possibly nothing. Body bytes received together with the blank
// line stay in the result.
std::string read_request(int fd) {
    std::string request;
    char buffer[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The whole text is searched again after each chunk, so a blank line split across two reads is
    // still found.
    while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    return request;
}

} // namespace

LoopbackServer::LoopbackServer(Family family, Handler handler) : m_handler(std::move(handler)) {
    m_listen_fd = ::socket(family == Family::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0)
        return;
    int on = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    bool bound = false;
    if (family == Family::IPv4) {
        // The port stays zero, which makes the kernel pick a free one at bind; getsockname reads
        // it back below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        bound = ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    if (!bound || ::listen(m_listen_fd, 16) != 0) {
        ::close(m_listen_fd);
        // Makes valid() false and keeps the destructor from closing the descriptor again.
        m_listen_fd = -1;
        return;
    }
    sockaddr_storage actual{};
    socklen_t length = sizeof(actual);
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&actual), &length);
    m_port = ntohs(actual.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&actual)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&actual)->sin6_port);
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    // An idle server notices the flag within about 20 ms, but a running handler is waited for, so
    // one that loops has to watch stopping().
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen_fd >= 0)
        ::close(m_listen_fd);
}

std::string LoopbackServer::last_request() const {
    std::lock_guard lock(m_mutex);
    return m_last_request;
}

void LoopbackServer::hold(int fd) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[256];
    while (!m_stopping && std::chrono::steady_clock::now() < until) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0 && ::recv(fd, buffer, sizeof(buffer), 0) <= 0)
            return; // the client has closed
    }
}

void LoopbackServer::serve() {
    while (!m_stopping) {
        pollfd entry{m_listen_fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before reading, so a client that connects and sends nothing is included.
        ++m_accepted;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        const std::string request = read_request(fd);
        {
            std::lock_guard lock(m_mutex);
            m_last_request = request;
        }
        m_handler(fd, request);
        ::close(fd);
    }
}

void send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace quorvane::test_support
