#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvane::url {

// A URL record as the WHATWG URL Standard defines it. Every string holds UTF-8/ASCII exactly as the
// standard's serialisation would print it (percent-encoded where the standard encodes).
struct Url {
    std::string scheme; // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host; // serialised host: domain, dotted IPv4, "[v6]", opaque host or ""
    std::optional<uint16_t> port;    // absent when none was given or it equals the scheme's default
    std::vector<std::string> path;   // segments, or exactly one element when has_opaque_path
    bool has_opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;

    // The URL API's attributes, serialised as the standard's URL interface returns them.
    std::string href() const;
    std::string origin() const;        // "null" for an opaque origin
    std::string protocol() const;      // scheme + ":"
    std::string host_and_port() const; // the URL API's `host`
    std::string hostname() const;
    std::string port_text() const; // "" when no port
    std::string pathname() const;
    std::string search() const; // "" or "?" + query
    std::string hash() const;   // "" or "#" + fragment
};

// Parses input, optionally against a base URL. The error message is a short description of why the
// input is not a URL (for example "invalid host").
[[nodiscard]] Result<Url> parse(std::string_view input, const Url* base = nullptr);

} // namespace quorvane::url
