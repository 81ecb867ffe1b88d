#pragma once

// What must hold for every input the URL parser sees, shared by the short fuzz loop in the unit tests
// and the libFuzzer target: parsing never crashes, a parsed URL serialises to printable ASCII, and
// parsing that serialisation again gives the same URL.

#include <string>
#include <string_view>

#include "url/url.h"

namespace quorvane::url::fuzz {

// Returns "" when the properties hold, else a description of the one that broke.
inline std::string check_url_properties(std::string_view input, const Url* base) {
    auto url = parse(input, base);
    if (!url) {
        return url.error().message.empty() ? "failure without a message" : "";
    }
    const std::string href = url->href();
    for (char c : href) {
        if (c < 0x20 || c > 0x7E) {
            return "href holds a byte outside printable ASCII: " + href;
        }
    }
    auto again = parse(href);
    if (!again) {
        return "href " + href + " does not parse again: " + again.error().message;
    }
    if (again->href() != href) {
        return "href " + href + " parses again as " + again->href();
    }
    return "";
}

} // namespace quorvane::url::fuzz
