#include "engine/health.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "loopback_server.h"
#include "platform/net.h"
#include "result_matchers.h"

namespace quorvane::engine {
namespace {

using test_support::FailedAs;
using test_support::Succeeded;

using test_support::Family;
using test_support::LoopbackServer;
using test_support::send_text;

// Who listens where, as the kernel's socket tables with these texts would say.
ListenerOwnerOf owner_in(unsigned uid, std::string tcp, std::string tcp6) {
    return [uid, tcp = std::move(tcp), tcp6 = std::move(tcp6)](const platform::SocketAddress& address) {
        return platform::listener_owner(address, uid, tcp, tcp6);
    };
}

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
        ASSERT_THAT(parsed, Succeeded()) << c.input;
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
        EXPECT_EQ(probe_health(address("http://127.0.0.1", server.port())).has_value(), c.healthy)
            << c.answer;
    }
}

TEST(ProbeHealth, SendsExactlyTheHealthRequestWithTheHostTextAndNoPort) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        LoopbackServer server(Family::IPv4,
                              [](int fd, const std::string&) { send_text(fd, "HTTP/1.1 200 OK\r\n\r\n"); });
        ASSERT_TRUE(server.valid());
        const bool healthy = probe_health(address(std::string("http://") + host, server.port())).has_value();
        if (std::string_view(host) == "localhost" && server.accepted() == 0)
            GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 first on this machine";
        EXPECT_TRUE(healthy) << host;
        EXPECT_EQ(server.last_request(),
                  std::string("GET /api/health HTTP/1.1\r\nHost: ") + host + "\r\nConnection: close\r\n\r\n");
    }
}

// The probe's end of a connection to `server_port` in this process, or -1 once it is closed. The probe
// runs in the test's own process, so its socket is among ours: the one whose peer is the server.
static int probe_socket_of(int server_port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t local_length = sizeof(local), peer_length = sizeof(peer);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
            local.sin_family == AF_INET && ntohs(peer.sin_port) == server_port &&
            ntohs(local.sin_port) != server_port)
            return fd;
    }
    return -1;
}

TEST(ProbeHealth, OnlyTheFirstSegmentCounts) {
    // The status line arrives in two parts, the second only once the probe has taken the first out of
    // its socket (or closed it): a probe that reads once sees five bytes, one that reads on would see
    // the whole line. Decided by what the probe read, not by how fast the machine is.
    int port = 0;
    LoopbackServer server(Family::IPv4, [&](int fd, const std::string&) {
        send_text(fd, "HTTP/");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool arrived = false;
        while (std::chrono::steady_clock::now() < until) {
            const int probe = probe_socket_of(port);
            int unread = 0;
            if (probe < 0 || ::ioctl(probe, FIONREAD, &unread) != 0)
                break; // the probe is done with the connection
            arrived = arrived || unread > 0;
            if (arrived && unread == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        send_text(fd, "1.1 200 OK\r\n\r\n");
    });
    ASSERT_TRUE(server.valid());
    port = server.port();
    EXPECT_THAT(probe_health(address("http://127.0.0.1", port)), FailedAs(EngineError::Unhealthy));
}

TEST(ProbeHealth, ServerThatNeverAnswersIsNotHealthyOnceTheReceiveTimesOut) {
    LoopbackServer* self = nullptr;
    LoopbackServer server(Family::IPv4, [&](int fd, const std::string&) { self->hold(fd); });
    self = &server;
    ASSERT_TRUE(server.valid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(probe_health(address("http://127.0.0.1", server.port())), FailedAs(EngineError::Unhealthy));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(server.accepted(), 1);
    // It returned on its own, well before the server gave up holding the connection.
    EXPECT_LT(elapsed, std::chrono::seconds(4));
}

TEST(ProbeHealth, NothingListeningIsNotHealthy) {
    EXPECT_THAT(probe_health(address("http://127.0.0.1", test_support::unused_port())),
                FailedAs(EngineError::Unreachable));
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
        EXPECT_THAT(probe_health(text), FailedAs(EngineError::NotLocal)) << text;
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

// Whether the system's resolver gives `host` an address of the family.
bool resolves_to(const char* host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const bool found = ::getaddrinfo(host, "80", &hints, &results) == 0 && results;
    if (results)
        ::freeaddrinfo(results);
    return found;
}

// A host name gives several addresses and the engine listens on one of them; a bracketed IPv6 host is
// probed at the literal inside the brackets, and its Host line keeps them.
TEST(ProbeHealth, EachAddressOfTheHostIsTriedAndBracketedIpv6IsItsLiteral) {
    struct Case {
        Family server;
        const char* host;
        int needs_family; // the resolver must know the name in this family, or AF_UNSPEC
        const char* host_line;
    } cases[] = {
        {Family::IPv6, "http://[::1]", AF_UNSPEC, "[::1]"},
        {Family::IPv6, "http://[0:0::1]", AF_UNSPEC, "[::1]"},
        {Family::IPv4, "http://localhost", AF_INET, "localhost"},
        {Family::IPv6, "http://localhost", AF_INET6, "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        LoopbackServer server(c.server,
                              [](int fd, const std::string&) { send_text(fd, "HTTP/1.1 200 OK\r\n\r\n"); });
        if (!server.valid() || (c.needs_family != AF_UNSPEC && !resolves_to("localhost", c.needs_family))) {
            std::cerr << "skipped: this machine has no such loopback address for " << c.host << "\n";
            continue;
        }
        EXPECT_TRUE(probe_health(address(c.host, server.port())));
        EXPECT_EQ(server.last_request(), "GET /api/health HTTP/1.1\r\nHost: " + std::string(c.host_line) +
                                             "\r\nConnection: close\r\n\r\n");
    }
}

// The kernel's socket tables as /proc/net/tcp and /proc/net/tcp6 print them, on this (little-endian)
// machine: 127.0.0.1 is 0100007F, port 47831 is BAD7.
TEST(ListenerOwner, OnlyListenersThatCanTakeTheConnectionCountAndAllMustBeOurs) {
    constexpr unsigned kUs = 1000;
    const std::string title =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    const auto v4 = [&](std::vector<std::string> rows) {
        std::string table = title;
        for (const std::string& row : rows)
            table += "   0: " + row + " 0 12345 1 0000000000000000 100 0 0 10 0\n";
        return table;
    };
    const auto& v6 = v4; // the same columns, longer addresses
    const std::string any4 = "00000000";
    const std::string loop4 = "0100007F";
    const std::string any6 = "00000000000000000000000000000000";
    const std::string loop6 = "00000000000000000000000001000000";
    const std::string mapped4 = "0000000000000000FFFF00000100007F";
    const auto row = [](const std::string& address, const char* port, const char* state, unsigned uid) {
        const bool six = address.size() == 32;
        return address + ":" + port + " " + (six ? std::string(32, '0') : std::string(8, '0')) + ":0000 " +
               state + " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid);
    };

    struct Case {
        const char* what;
        const char* address;
        std::string tcp;
        std::string tcp6;
        bool ours;
    } cases[] = {
        {"our listener on the address", "127.0.0.1", v4({row(loop4, "BAD7", "0A", kUs)}), v6({}), true},
        {"another user's listener on the address", "127.0.0.1", v4({row(loop4, "BAD7", "0A", 65534)}), v6({}),
         false},
        {"another user's wildcard beside ours", "127.0.0.1",
         v4({row(loop4, "BAD7", "0A", kUs), row(any4, "BAD7", "0A", 65534)}), v6({}), false},
        {"another user's IPv6 wildcard takes IPv4 too", "127.0.0.1", v4({row(loop4, "BAD7", "0A", kUs)}),
         v6({row(any6, "BAD7", "0A", 65534)}), false},
        {"another user's IPv4-mapped listener", "127.0.0.1", v4({row(loop4, "BAD7", "0A", kUs)}),
         v6({row(mapped4, "BAD7", "0A", 65534)}), false},
        {"our IPv6 wildcard alone", "127.0.0.1", v4({}), v6({row(any6, "BAD7", "0A", kUs)}), true},
        {"others on another port, another address or not listening", "127.0.0.1",
         v4({row(loop4, "BAD7", "0A", kUs), row(loop4, "BAD8", "0A", 65534),
             row("0200007F", "BAD7", "0A", 65534), row(loop4, "BAD7", "01", 65534)}),
         v6({}), true},
        {"no listener at all", "127.0.0.1", v4({row(loop4, "BAD8", "0A", kUs)}), v6({}), false},
        {"our listener on ::1", "::1", v4({row(any4, "BAD7", "0A", 65534)}),
         v6({row(loop6, "BAD7", "0A", kUs)}), true},
        {"another user's listener on ::1", "::1", v4({}), v6({row(loop6, "BAD7", "0A", 65534)}), false},
        {"another user's IPv6 wildcard beside ours on ::1", "::1", v4({}),
         v6({row(loop6, "BAD7", "0A", kUs), row(any6, "BAD7", "0A", 65534)}), false},
        {"unreadable tables", "127.0.0.1", "", "", false},
    };
    for (const Case& c : cases) {
        auto address = platform::ip_literal_address(c.address, kDefaultEnginePort);
        ASSERT_TRUE(address);
        EXPECT_EQ(platform::listener_owned_by(*address, kUs, c.tcp, c.tcp6), c.ours) << c.what;
    }
}

// Every address a web view may try for a local address is judged: localhost stands for both loopbacks
// (whatever the hosts file says), and another user's listener on any of them makes it not ours.
TEST(LocalListenerOwner, AnotherUsersListenerOnAnyAddressOfTheNameWins) {
    constexpr unsigned kUs = 1000;
    const std::string title = "  sl  local_address rem_address   st ...\n";
    const auto table = [&](std::vector<std::string> rows) {
        std::string text = title;
        for (const std::string& row : rows)
            text += "   0: " + row + " 0 12345 1 0000000000000000 100 0 0 10 0\n";
        return text;
    };
    const auto row = [](const std::string& address, unsigned uid) {
        const bool six = address.size() == 32;
        return address + ":BAD7 " + (six ? std::string(32, '0') : std::string(8, '0')) +
               ":0000 0A 00000000:00000000 00:00000000 00000000 " + std::to_string(uid);
    };
    const std::string loop4 = "0100007F";
    const std::string loop6 = "00000000000000000000000001000000";
    using Owner = platform::ListenerOwner;

    auto parsed = url::parse("http://localhost:47831");
    ASSERT_TRUE(parsed);
    const auto addresses = local_connection_addresses(*parsed);
    const auto has = [&](const char* literal) {
        const auto ip = platform::ip_literal_address(literal, kDefaultEnginePort);
        return std::any_of(addresses.begin(), addresses.end(), [&](const platform::SocketAddress& a) {
            return a.size == ip->size &&
                   std::equal(a.bytes.begin(), a.bytes.begin() + a.size, ip->bytes.begin());
        });
    };
    EXPECT_TRUE(has("127.0.0.1"));
    EXPECT_TRUE(has("::1"));

    struct Case {
        const char* what;
        std::string tcp;
        std::string tcp6;
        Owner owner;
    } cases[] = {
        {"ours on 127.0.0.1, nothing on ::1", table({row(loop4, kUs)}), table({}), Owner::Ours},
        {"ours on 127.0.0.1, another user's on ::1", table({row(loop4, kUs)}), table({row(loop6, 65534)}),
         Owner::Other},
        {"another user's on 127.0.0.1, ours on ::1", table({row(loop4, 65534)}), table({row(loop6, kUs)}),
         Owner::Other},
        {"ours on both", table({row(loop4, kUs)}), table({row(loop6, kUs)}), Owner::Ours},
        {"nobody", table({}), table({}), Owner::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(local_listener_owner(addresses, owner_in(kUs, c.tcp, c.tcp6)), c.owner) << c.what;

    // An IP literal is its one address: another user's listener on ::1 is no concern of 127.0.0.1.
    auto literal = url::parse("http://127.0.0.1:47831");
    ASSERT_TRUE(literal);
    EXPECT_EQ(local_connection_addresses(*literal).size(), 1u);
    EXPECT_EQ(local_listener_owner(local_connection_addresses(*literal),
                                   owner_in(kUs, table({row(loop4, kUs)}), table({row(loop6, 65534)}))),
              Owner::Ours);
    // Not a local http address: nothing to judge.
    for (const char* other : {"https://localhost:47831", "http://127.0.0.2:47831", "http://example.com"}) {
        auto parsed_other = url::parse(other);
        ASSERT_TRUE(parsed_other);
        EXPECT_TRUE(local_connection_addresses(*parsed_other).empty()) << other;
    }
    EXPECT_EQ(foreign_listener_reason(*parsed),
              "Another user's program is listening on localhost:47831; not connecting");
}

// Run as root, a listener of another user on the loopback is not our engine, whatever it answers.
TEST(ProbeHealth, ListenerOfAnotherUserIsNotHealthy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    const int port = test_support::unused_port();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // As nobody: listen, say so, answer every probe healthily.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        (void)::write(ready[1], "r", 1);
        for (;;) {
            const int connection = ::accept(fd, nullptr, nullptr);
            char buffer[256];
            (void)::recv(connection, buffer, sizeof(buffer), 0);
            (void)::send(connection, "HTTP/1.1 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
            ::close(connection);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (listening) {
        EXPECT_THAT(probe_health(address("http://127.0.0.1", port)), FailedAs(EngineError::ForeignListener));
    }
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    ASSERT_TRUE(listening) << "the squatter could not listen";
}

} // namespace
} // namespace quorvane::engine
