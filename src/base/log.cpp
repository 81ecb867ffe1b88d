#include "base/log.h"

#include <cstdio>
#include <string>

namespace quorvane::log::detail {

bool debug_wanted(std::string_view domain, const char* messages_debug) noexcept {
    if (!messages_debug)
        return false;
    // A list of domains separated by spaces (or commas), as GLib reads it.
    std::string_view list = messages_debug;
    while (!list.empty()) {
        const std::size_t end = list.find_first_of(" ,");
        const std::string_view name = list.substr(0, end);
        if (name == "all" || name == domain)
            return true;
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return false;
}

void write_stderr_line(std::string_view message) noexcept {
    try {
        std::string line(message);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // No memory for the line: nothing more can be said.
    }
}

} // namespace quorvane::log::detail
