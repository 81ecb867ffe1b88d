// Time per health probe: against a healthy server on the loopback (answering in a thread of this
// program) and against a loopback port where nothing listens. Prints median, minimum and maximum.
//
//   bench_probe [calls per case, default 2000]

#include "engine/health.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int listen_on_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 128) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Answers each connection like an engine that is up: read the request, send the status line, close.
void serve_healthy(int listen_fd, const std::atomic<bool>& stop) {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: 15\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}";
    char buffer[512];
    while (!stop) {
        pollfd entry{listen_fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        (void)::recv(fd, buffer, sizeof(buffer), 0);
        (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
}

int closed_port() {
    int port = 0;
    const int fd = listen_on_loopback(port);
    ::close(fd);
    return port;
}

void measure(const char* what, const std::string& address, bool expected, int calls) {
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(calls));
    int wrong = 0;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        const bool healthy = quorvane::engine::probe_health(address);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        wrong += healthy != expected;
    }
    std::sort(micros.begin(), micros.end());
    const double median = micros.size() % 2 ? micros[micros.size() / 2]
                                            : (micros[micros.size() / 2 - 1] + micros[micros.size() / 2]) / 2;
    std::printf("%-26s calls=%d median=%.1f us min=%.1f us max=%.1f us p99=%.1f us unexpected=%d\n", what,
                calls, median, micros.front(), micros.back(), micros[micros.size() * 99 / 100], wrong);
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    int port = 0;
    const int listen_fd = listen_on_loopback(port);
    std::atomic<bool> stop{false};
    std::thread server(serve_healthy, listen_fd, std::cref(stop));
    measure("healthy (127.0.0.1)", "http://127.0.0.1:" + std::to_string(port) + "/", true, calls);
    measure("healthy (localhost)", "http://localhost:" + std::to_string(port) + "/", true, calls);
    stop = true;
    server.join();
    ::close(listen_fd);

    measure("closed port (127.0.0.1)", "http://127.0.0.1:" + std::to_string(closed_port()) + "/", false,
            calls);
    // 127.0.0.2 is loopback but not one of the local names, so the probe answers without any traffic.
    measure("non-local (127.0.0.2)", "http://127.0.0.2:47831/", false, calls);
    return 0;
}
