#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http.h"

namespace quorvane::platform {

// The transfer that https_get hands to the fetch program, made in the calling process with libcurl: a
// GET over HTTPS only, verified against the system's CA store or `ca_bundle`, within `limits`, with the
// errors that https_get documents. Only the fetch program links it.
//
// The body goes to `sink` piece by piece as it arrives (a false answer abandons the transfer), and only
// once the response's status is known to be 2xx: an error page never reaches it. It is complete only
// when the call succeeds.
[[nodiscard]] Result<> transfer_https(const std::string& url, const HttpLimits& limits,
                                      const std::string& ca_bundle,
                                      const std::function<bool(std::string_view)>& sink);

} // namespace quorvane::platform
