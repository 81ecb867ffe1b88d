#pragma once

// UTS #46 for the URL parser's domains, from the ICU each system has: the ICU that the Linux build
// links (idna_icu.cpp), the system's icu.dll on Windows (idna_windows.cpp).

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"

namespace quorvane::url::idna {

// How the message starts when a domain needs UTS #46 and this system has none to offer; the rest says
// what is missing.
inline constexpr std::string_view kUnavailable = "invalid host: international domain names are not available";

// Domain to ASCII by UTS #46 as the URL Standard runs it: nontransitional, CheckBidi and CheckJoiners
// on, UseSTD3ASCIIRules off, neither hyphens nor DNS lengths checked. `domain` is valid UTF-8 and
// shorter than 2^29 bytes. Writes the result into `out` when it fits and returns its length either
// way, so that a caller whose buffer was too small calls again with one of that size. Fails with
// "invalid host" when UTS #46 refuses the domain.
[[nodiscard]] Result<size_t> to_ascii(std::string_view domain, std::span<char> out);

} // namespace quorvane::url::idna
