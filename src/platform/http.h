#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace quorvane::platform {

// Limits of one HTTPS download. A response larger than `max_bytes` is cut off and fails; the whole
// transfer, connection included, fails once `total_time` has passed, so a server that stalls cannot
// hold the caller for ever.
struct HttpLimits {
    std::size_t max_bytes = 0;
    std::chrono::seconds total_time{0};
};

// The fetch program, relative to the installation folder.
inline constexpr const char* kFetchProgram = "lib/quorvane-fetch";

// A GET over HTTPS only (redirects too), with the server's certificate and name verified against the
// system's CA store, or against the CA bundle file when one is given. Answers the body of a 2xx
// response; any other status is an error naming it ("HTTP 404"), as is every transport failure.
//
// The transfer runs in `fetcher`, the fetch program of the installation, and this call waits for it:
// the network's TLS and HTTP are parsed outside the shell, which holds the engine's master key, and
// libcurl with the TLS, LDAP and SSH libraries it links is loaded only while a transfer runs instead of
// for the shell's whole life. A fetch program that cannot be started, crashes or overruns the limits
// is an error too.
[[nodiscard]] Result<std::string> https_get(const std::filesystem::path& fetcher, const std::string& url,
                                            const HttpLimits& limits, const std::string& ca_bundle);

// https_get with the body handed to `sink` piece by piece as it arrives, never held whole. The body is
// complete only when the call succeeds.
[[nodiscard]] Result<> https_stream(const std::filesystem::path& fetcher, const std::string& url,
                                    const HttpLimits& limits, const std::string& ca_bundle,
                                    const std::function<Result<>(std::string_view)>& sink);

} // namespace quorvane::platform
