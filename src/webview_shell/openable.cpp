/*
 * Judges an address by its parsed scheme alone, against a fixed list, and refuses whatever does
 * not parse.
 */
#include "webview_shell/openable.h"

#include "url/url.h"

namespace quorvane::shell {

bool is_openable_address(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed)
        return false;
    const std::string& scheme = parsed->scheme;
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

} // namespace quorvane::shell
