#include "platform/net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quorvane::platform {
namespace {

// The state column's value for a listening socket.
constexpr std::string_view kListenState = "0A";

// An address as the socket tables print it: each 32-bit word of the address as the machine stores it,
// in upper-case hex, then ':' and the port in hex.
std::string table_address(const unsigned char* bytes, std::size_t size) {
    std::string text;
    for (std::size_t offset = 0; offset < size; offset += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + offset, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", word);
        text += hex;
    }
    return text;
}

std::string table_port(std::uint16_t port) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", port);
    return hex;
}

// Counts the listening entries of the table on the port with one of the addresses: those of `uid` and
// those of anybody else.
void count_listeners(std::string_view table, const std::vector<std::string>& addresses,
                     const std::string& port, unsigned uid, int& ours, int& others) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned owner = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner))
            continue;
        const auto colon = local.rfind(':');
        if (state != kListenState || colon == std::string::npos || local.substr(colon + 1) != port)
            continue;
        const std::string bound = local.substr(0, colon);
        bool match = false;
        for (const std::string& candidate : addresses)
            match = match || bound == candidate;
        if (!match)
            continue;
        ++(owner == uid ? ours : others);
    }
}

std::string read_table(const char* path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

ListenerOwner listener_owner(const SocketAddress& address, unsigned uid, std::string_view tcp_table,
                             std::string_view tcp6_table) {
    sockaddr_storage storage{};
    std::memcpy(&storage, address.bytes.data(), std::min<std::size_t>(address.size, sizeof storage));
    const in6_addr any6 = IN6ADDR_ANY_INIT;
    const std::string wildcard6 = table_address(any6.s6_addr, 16);
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    std::string port;
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        port = table_port(ntohs(in.sin_port));
        const in_addr any{htonl(INADDR_ANY)};
        v4 = {table_address(reinterpret_cast<const unsigned char*>(&in.sin_addr), 4),
              table_address(reinterpret_cast<const unsigned char*>(&any), 4)};
        // An IPv6 socket takes IPv4 connections too unless it is IPv6-only, which the table does not
        // tell: its wildcard and the IPv4-mapped form of the address count.
        in6_addr mapped{};
        mapped.s6_addr[10] = 0xff;
        mapped.s6_addr[11] = 0xff;
        std::memcpy(&mapped.s6_addr[12], &in.sin_addr, 4);
        v6 = {table_address(mapped.s6_addr, 16), wildcard6};
    } else if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        port = table_port(ntohs(in6.sin6_port));
        v6 = {table_address(in6.sin6_addr.s6_addr, 16), wildcard6};
    } else {
        return ListenerOwner::None;
    }
    int ours = 0;
    int others = 0;
    count_listeners(tcp_table, v4, port, uid, ours, others);
    count_listeners(tcp6_table, v6, port, uid, ours, others);
    if (others > 0)
        return ListenerOwner::Other;
    return ours > 0 ? ListenerOwner::Ours : ListenerOwner::None;
}

bool listener_owned_by(const SocketAddress& address, unsigned uid, std::string_view tcp_table,
                       std::string_view tcp6_table) {
    return listener_owner(address, uid, tcp_table, tcp6_table) == ListenerOwner::Ours;
}

ListenerOwner listener_owner(const SocketAddress& address) {
    return listener_owner(address, ::geteuid(), read_table("/proc/net/tcp"), read_table("/proc/net/tcp6"));
}

bool listener_of_this_user(const SocketAddress& address) {
    return listener_owner(address) == ListenerOwner::Ours;
}

} // namespace quorvane::platform
