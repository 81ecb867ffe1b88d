#pragma once

#include <chrono>
#include <cstddef>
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

// A GET over HTTPS only (redirects too), with the server's certificate and name verified against the
// system's CA store, or against the CA bundle file when one is given. Answers the body of a 2xx
// response; any other status is an error naming it ("HTTP 404"), as is every transport failure.
[[nodiscard]] Result<std::string> https_get(const std::string& url, const HttpLimits& limits,
                                            const std::string& ca_bundle);

} // namespace quorvane::platform
