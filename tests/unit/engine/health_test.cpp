#include "engine/health.h"
#include "test_support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::engine {
namespace {

using test_support::Family;
using test_support::LoopbackServer;
using test_support::send_text;

std::string address(std::string_view scheme_and_host, int port) {
    return std::string(scheme_and_host) + ":" + std::to_string(port) + "/";
}

TEST(IsLocalUrl, OnlyTheLoopbackNamesAsTheParserSerialisesThem) {
    struct Case {
        const char* input;
        bool local;
    } cases[] = {
        {"http://127.0.0.1:47831", true},
        {"http://localhost:8080/", true},
        {"http://LOCALHOST/", true}, // the parser lowers domains
        {"http://127.1/", true},     // ... and writes IPv4 hosts in dotted-decimal form
        {"http://0x7f.1/", true},
        {"http://[::1]:47831/", true},
        {"http://[0::1]/", true}, // ... and compresses IPv6 hosts
        {"https://127.0.0.1/", true},
        {"http://127.0.0.2/", false},
        {"http://0.0.0.0/", false},
        {"http://[::2]/", false},
        {"http://example.com/", false},
        {"http://localhost.localdomain/", false},
        {"mailto:someone@localhost", false}, // no host at all
        {"file:///tmp/x", false},            // an empty host
    };
    for (const Case& c : cases) {
        auto parsed = url::parse(c.input);
        ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message;
        EXPECT_EQ(is_local_url(*parsed), c.local) << c.input;
    }
}

TEST(ProbeHealth, HealthyOnlyWhenTheFirstReadStartsWithHttp11Status200) {
    struct Case {
        const char* answer;
        bool healthy;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"status\":\"ok\"}",
         true},
        {"HTTP/1.1 200", true}, // exactly the twelve bytes that are compared
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\n\r\n", false},
        {"HTTP/1.1 2000", true}, // only twelve bytes are judged
        {"http/1.1 200 OK\r\n\r\n", false},
        {"HTTP/1.1 20", false},
        {"", false}, // closed without a word
    };
    for (const Case& c : cases) {
        LoopbackServer server(Family::IPv4, [&](int fd, const std::string&) { send_text(fd, c.answer); });
        ASSERT_TRUE(server.valid());
        EXPECT_EQ(probe_health(address("http://127.0.0.1", server.port())), c.healthy) << c.answer;
    }
}

TEST(ProbeHealth, SendsExactlyTheHealthRequestWithTheHostTextAndNoPort) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        LoopbackServer server(Family::IPv4,
                              [](int fd, const std::string&) { send_text(fd, "HTTP/1.1 200 OK\r\n\r\n"); });
        ASSERT_TRUE(server.valid());
        const bool healthy = probe_health(address(std::string("http://") + host, server.port()));
        if (std::string_view(host) == "localhost" && server.accepted() == 0)
            GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 first on this machine";
        EXPECT_TRUE(healthy) << host;
        EXPECT_EQ(server.last_request(),
                  std::string("GET /api/health HTTP/1.1\r\nHost: ") + host + "\r\nConnection: close\r\n\r\n");
    }
}

TEST(ProbeHealth, OnlyTheFirstSegmentCounts) {
    // The status line arrives in two parts; the probe reads once and sees five bytes.
    LoopbackServer server(Family::IPv4, [](int fd, const std::string&) {
        send_text(fd, "HTTP/");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send_text(fd, "1.1 200 OK\r\n\r\n");
    });
    ASSERT_TRUE(server.valid());
    EXPECT_FALSE(probe_health(address("http://127.0.0.1", server.port())));
}

TEST(ProbeHealth, ServerThatNeverAnswersIsNotHealthyOnceTheReceiveTimesOut) {
    LoopbackServer* self = nullptr;
    LoopbackServer server(Family::IPv4, [&](int fd, const std::string&) { self->hold(fd); });
    self = &server;
    ASSERT_TRUE(server.valid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_health(address("http://127.0.0.1", server.port())));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(server.accepted(), 1);
    // It returned on its own, well before the server gave up holding the connection.
    EXPECT_LT(elapsed, std::chrono::seconds(4));
}

TEST(ProbeHealth, NothingListeningIsNotHealthy) {
    EXPECT_FALSE(probe_health(address("http://127.0.0.1", test_support::unused_port())));
}

TEST(ProbeHealth, NonHttpAndNonLocalAddressesNeverConnect) {
    LoopbackServer server(Family::IPv4,
                          [](int fd, const std::string&) { send_text(fd, "HTTP/1.1 200 OK\r\n\r\n"); });
    ASSERT_TRUE(server.valid());
    const std::string port = std::to_string(server.port());
    for (const std::string& text :
         std::vector<std::string>{"https://127.0.0.1:" + port + "/", "ws://127.0.0.1:" + port + "/",
                                  "http://127.0.0.2:" + port + "/", "http://0.0.0.0:" + port + "/",
                                  "not a url", "http://127.0.0.1:" + port + "99999/", std::string()}) {
        EXPECT_FALSE(probe_health(text)) << text;
    }
    // Give a stray connection time to show up at the listener.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.accepted(), 0);
    // The same server does answer a plain http probe, so the silence above was the probe's choice.
    EXPECT_TRUE(probe_health("http://127.0.0.1:" + port + "/"));
}

TEST(ProbeHealth, HostNormalisedByTheParserIsProbed) {
    LoopbackServer server(Family::IPv4,
                          [](int fd, const std::string&) { send_text(fd, "HTTP/1.1 200 OK\r\n\r\n"); });
    ASSERT_TRUE(server.valid());
    EXPECT_TRUE(probe_health(address("http://127.1", server.port())));
    EXPECT_EQ(server.last_request(),
              "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(ProbeHealth, AddressWithoutPortOrWithHttpDefaultPortProbesTheEnginePort) {
    // The fixture picks a free port; this test needs the engine's default port itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(kDefaultEnginePort);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        GTEST_SKIP() << "port " << kDefaultEnginePort << " is in use on this machine";
    }
    std::thread answer([fd] {
        for (int i = 0; i < 2; ++i) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 3000) <= 0)
                return;
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            char buffer[256];
            (void)::recv(connection, buffer, sizeof(buffer), 0);
            send_text(connection, "HTTP/1.1 200 OK\r\n\r\n");
            ::close(connection);
        }
    });
    EXPECT_TRUE(probe_health("http://127.0.0.1"));
    EXPECT_TRUE(probe_health("http://127.0.0.1:80/"));
    answer.join();
    ::close(fd);
}

TEST(ProbeHealth, BracketedIpv6HostGoesToTheNameResolver) {
    LoopbackServer server(Family::IPv6,
                          [](int fd, const std::string&) { send_text(fd, "HTTP/1.1 200 OK\r\n\r\n"); });
    if (!server.valid())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    // The host keeps its brackets, which the system resolver does not take as an address (glibc
    // answers "Name or service not known"), so nothing is ever connected to.
    EXPECT_FALSE(probe_health(address("http://[::1]", server.port())));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.accepted(), 0);
}

} // namespace
} // namespace quorvane::engine
