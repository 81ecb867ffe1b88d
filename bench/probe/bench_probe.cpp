// Time per health probe: against a healthy server on the loopback (answering in a thread of this
// program) and against a loopback port where nothing listens. Prints median, minimum and maximum.
//
//   bench_probe [calls per case, default 2000]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/health.h"
#include "loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;

void measure(const char* what, const std::string& address, bool expected, int calls) {
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(calls));
    int wrong = 0;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        const bool healthy = quorvane::engine::probe_health(address).has_value();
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

    {
        using namespace quorvane::test_support;
        // Answers each connection like an engine that is up: the status line, then the close.
        LoopbackServer server(Family::IPv4, [](int fd, const std::string&) {
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Content-Length: 15\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}");
        });
        if (!server.valid()) {
            std::fprintf(stderr, "cannot listen on the loopback\n");
            return 1;
        }
        const std::string port = std::to_string(server.port());
        measure("healthy (127.0.0.1)", "http://127.0.0.1:" + port + "/", true, calls);
        measure("healthy (localhost)", "http://localhost:" + port + "/", true, calls);
    }

    measure("closed port (127.0.0.1)",
            "http://127.0.0.1:" + std::to_string(quorvane::test_support::unused_port()) + "/", false, calls);
    // 127.0.0.2 is loopback but not one of the local names, so the probe answers without any traffic.
    measure("non-local (127.0.0.2)", "http://127.0.0.2:47831/", false, calls);
    return 0;
}
