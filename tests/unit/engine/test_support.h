#pragma once

// Small fixtures shared by the engine tests: a scoped temporary folder, file helpers, and a TCP server
// on the loopback that runs in a thread of the test and plays a scripted part.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>
#include <thread>
#include <unistd.h>

#include "temp_dir.h"

namespace quorvane::test_support {

enum class Family { IPv4, IPv6 };

// A listening TCP socket on the loopback. Each accepted connection is handed to the handler on the
// server's own thread, one at a time; the handler gets the connection and the request bytes that arrived
// up to the blank line ending the headers (or whatever came before the client stopped sending).
class LoopbackServer {
public:
    using Handler = std::function<void(int fd, const std::string& request)>;

    // Fails (valid() false) only when the address family is not available on this machine.
    LoopbackServer(Family family, Handler handler) : m_handler(std::move(handler)) {
        m_listen_fd = ::socket(family == Family::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen_fd < 0)
            return;
        int on = 1;
        ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        bool bound = false;
        if (family == Family::IPv4) {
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

    ~LoopbackServer() {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen_fd >= 0)
            ::close(m_listen_fd);
    }

    bool valid() const { return m_listen_fd >= 0; }
    int port() const { return m_port; }
    int accepted() const { return m_accepted; }
    bool stopping() const { return m_stopping; }
    std::string last_request() const {
        std::lock_guard lock(m_mutex);
        return m_last_request;
    }

    // Keeps a connection open without answering until the server is torn down (or 5 s at most).
    void hold(int fd) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[256];
        while (!m_stopping && std::chrono::steady_clock::now() < until) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 20) > 0 && ::recv(fd, buffer, sizeof(buffer), 0) <= 0)
                return; // the client has closed
        }
    }

private:
    void serve() {
        while (!m_stopping) {
            pollfd entry{m_listen_fd, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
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

    static std::string read_request(int fd) {
        std::string request;
        char buffer[512];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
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

    Handler m_handler;
    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::string m_last_request;
    std::thread m_thread;
};

inline void send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// A loopback port that nothing listens on: bound for a moment to get a free number, then released.
inline int unused_port() {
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

// Things another user of a shared temporary folder can leave at a file's name.
enum class Planted { Link, Fifo, OtherUsersFile };

inline std::vector<Planted> all_planted_kinds() {
    return {Planted::Link, Planted::Fifo, Planted::OtherUsersFile};
}

inline std::string describe(Planted kind) {
    switch (kind) {
    case Planted::Link:
        return "a link to a file of ours";
    case Planted::Fifo:
        return "a FIFO nobody reads";
    case Planted::OtherUsersFile:
        return "a file of another user";
    }
    return "";
}

constexpr std::string_view kPlantedContent = "planted";

// Plants `kind` at `path`; returns the file a link points to (next to it), else `path` itself. The other
// user's file is nobody's (65534) and writable by all, so only a check of its owner keeps us out.
inline std::filesystem::path plant(Planted kind, const std::filesystem::path& path) {
    switch (kind) {
    case Planted::Link: {
        const std::filesystem::path victim = path.parent_path() / "victim";
        write_file(victim, kPlantedContent);
        std::filesystem::create_symlink(victim, path);
        return victim;
    }
    case Planted::Fifo:
        if (::mkfifo(path.c_str(), 0666) != 0)
            throw std::runtime_error("mkfifo failed");
        return path;
    case Planted::OtherUsersFile:
        write_file(path, kPlantedContent);
        if (::chown(path.c_str(), 65534, 65534) != 0 || ::chmod(path.c_str(), 0666) != 0)
            throw std::runtime_error("chown failed");
        return path;
    }
    return path;
}

// Whether what was planted is still as it was: nothing written through the link or into the file.
inline bool planted_untouched(Planted kind, const std::filesystem::path& path, const std::filesystem::path& victim) {
    if (kind == Planted::Fifo)
        return std::filesystem::is_fifo(std::filesystem::symlink_status(path));
    return read_file(victim) == kPlantedContent;
}

} // namespace quorvane::test_support
