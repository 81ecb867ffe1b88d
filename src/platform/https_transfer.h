#pragma once

#include <string>

#include "base/result.h"
#include "platform/http.h"

namespace quorvane::platform {

// The transfer that https_get hands to the fetch program, made in the calling process with libcurl: a
// GET over HTTPS only, verified against the system's CA store or `ca_bundle`, within `limits`, with the
// errors that https_get documents. Only the fetch program links it.
[[nodiscard]] Result<std::string> transfer_https(const std::string& url, const HttpLimits& limits,
                                                 const std::string& ca_bundle);

} // namespace quorvane::platform
