#include "webview_shell/posix_path.h"

namespace quorvane::shell::posix_path {
namespace {

// The path without its trailing separators, unless it is nothing but separators.
std::string_view without_trailing_separators(std::string_view path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

// The segments of `path` with "." dropped and ".." taking the segment before it away; a ".." with
// nothing before it to take is kept when the path may climb above its start (a relative one) and
// dropped at the root. No leading or trailing separator.
std::string normalize_segments(std::string_view path, bool climbs_above_start) {
    std::vector<std::string_view> kept;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(at, end - at);
        at = end + 1;
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (climbs_above_start)
                kept.push_back(segment);
            continue;
        }
        kept.push_back(segment);
    }
    std::string out;
    for (const auto& segment : kept) {
        if (!out.empty())
            out.push_back('/');
        out.append(segment);
    }
    return out;
}

} // namespace

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
    if (path.empty())
        return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    std::string out = normalize_segments(path, !absolute);
    if (out.empty()) {
        if (absolute)
            return "/";
        return trailing ? "./" : ".";
    }
    if (trailing)
        out.push_back('/');
    return absolute ? "/" + out : out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty())
            continue;
        if (!joined.empty())
            joined.push_back('/');
        joined.append(part);
    }
    return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view base) {
    std::string resolved;
    bool absolute = false;
    for (auto part = parts.rbegin(); part != parts.rend() && !absolute; ++part) {
        if (part->empty())
            continue;
        resolved = resolved.empty() ? *part : *part + "/" + resolved;
        absolute = is_absolute(*part);
    }
    if (!absolute) {
        resolved = resolved.empty() ? std::string(base) : std::string(base) + "/" + resolved;
        absolute = is_absolute(base);
    }
    const std::string out = normalize_segments(resolved, !absolute);
    if (absolute)
        return "/" + out;
    return out.empty() ? "." : out;
}

std::string basename(std::string_view path, std::string_view ext) {
    const std::string_view trimmed = without_trailing_separators(path);
    if (trimmed == "/")
        return "";
    const std::size_t slash = trimmed.rfind('/');
    std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // As Node has it: a suffix that is the whole path takes all of it, one that is only the whole last
    // part takes nothing.
    if (!ext.empty() && path == ext)
        return "";
    if (!ext.empty() && ext.size() < last.size() && last.ends_with(ext))
        last.remove_suffix(ext.size());
    return std::string(last);
}

std::string dirname(std::string_view path) {
    if (path.empty())
        return ".";
    const bool rooted = path.front() == '/';
    // The separator before the last part, trailing ones skipped; only that one separator is cut.
    std::size_t end = std::string_view::npos;
    bool in_trailing_separators = true;
    for (std::size_t i = path.size() - 1; i >= 1; --i) {
        if (path[i] == '/') {
            if (!in_trailing_separators) {
                end = i;
                break;
            }
        } else {
            in_trailing_separators = false;
        }
    }
    if (end == std::string_view::npos)
        return rooted ? "/" : ".";
    if (rooted && end == 1)
        return "//";
    return std::string(path.substr(0, end));
}

std::string extname(std::string_view path) {
    const std::string last = basename(path);
    if (last == "..")
        return "";
    const std::size_t dot = last.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0)
        return "";
    return last.substr(dot);
}

} // namespace quorvane::shell::posix_path
