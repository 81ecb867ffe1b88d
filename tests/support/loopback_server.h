#pragma once

// A TCP server on the loopback that runs in a thread of its own and plays a scripted part, for the
// tests of the health probe and its benchmark.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorvane::test_support {

enum class Family { IPv4, IPv6 };

// A listening TCP socket on the loopback. Each accepted connection is handed to the handler on the
// server's own thread, one at a time; the handler gets the connection and the request bytes that arrived
// up to the blank line ending the headers (or whatever came before the client stopped sending).
class LoopbackServer {
public:
    using Handler = std::function<void(int fd, const std::string& request)>;

    // Fails (valid() false) only when the address family is not available on this machine.
    LoopbackServer(Family family, Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool valid() const { return m_listen_fd >= 0; }
    int port() const { return m_port; }
    int accepted() const { return m_accepted; }
    bool stopping() const { return m_stopping; }
    std::string last_request() const;

    // Keeps a connection open without answering until the server is torn down (or 5 s at most).
    void hold(int fd) const;

private:
    void serve();

    Handler m_handler;
    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::string m_last_request;
    std::thread m_thread;
};

// Sends all of `text`, or as much as the peer takes before it closes.
void send_text(int fd, std::string_view text);

// A loopback port that nothing listens on: bound for a moment to get a free number, then released.
int unused_port();

} // namespace quorvane::test_support
