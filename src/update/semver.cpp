/*
 * Parses version text into numbers and pre-release identifiers, and orders two parsed versions.
 * The parser cuts from the right, first the build part, then the pre-release, until three dotted
 * numbers remain. It checks the build part but does not store it, so the comparison cannot see it.
 * The comparison in turn leans on the parser having refused leading zeros.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quorvane::update {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Accepts "0" but not "01". A value above 18446744073709551615 does not fit and is refused too,
// not wrapped.
std::optional<unsigned long long> numeric(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0'))
        return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Gives at least one part, and empty parts are kept: "a..b" gives "a", "" and "b". That lets the
// callers reject doubled or trailing separators, as in "1.0.0-".
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(separator, start);
        parts.push_back(
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

[[nodiscard]] Result<Version> parse_version(std::string_view text) {
    const auto invalid = [&] { return make_error("invalid version \"" + std::string(text) + "\""); };
    std::string_view rest = text;
    // Has to come before the search for "-", since build identifiers may hold hyphens: "1.0.0+a-b"
    // has no pre-release.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        for (std::string_view identifier : split(rest.substr(plus + 1), '.'))
            if (!is_identifier(identifier))
                return invalid();
        rest = rest.substr(0, plus);
    }
    Version version;
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y" has
    // the single identifier "x-y".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view identifier : split(rest.substr(dash + 1), '.')) {
            // The numeric rules apply to all-digit identifiers alone: "rc.01" is refused, "rc.0a"
            // is accepted.
            if (!is_identifier(identifier) || (is_digits(identifier) && !numeric(identifier)))
                return invalid();
            version.prerelease.emplace_back(identifier);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    if (core.size() != 3)
        return invalid();
    auto major = numeric(core[0]);
    auto minor = numeric(core[1]);
    auto patch = numeric(core[2]);
    if (!major || !minor || !patch)
        return invalid();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // At least one side is a release here: two releases are equal, otherwise the release is the
    // greater, so 1.0.0-rc comes before 1.0.0.
    if (a.prerelease.empty() || b.prerelease.empty())
        return b.prerelease.size() == 0
                   ? (a.prerelease.empty() ? std::strong_ordering::equal : std::strong_ordering::less)
                   : std::strong_ordering::greater;
    for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const std::string& x = a.prerelease[i];
        const std::string& y = b.prerelease[i];
        const bool x_numeric = is_digits(x);
        const bool y_numeric = is_digits(y);
        // Comparing as text alone would put "11" before "2"; the lengths 1 and 2 settle it the
        // right way.
        if (x_numeric && y_numeric) {
            // Same-length digit strings without leading zeros compare as numbers do; a longer one is larger.
            if (auto c = x.size() <=> y.size(); c != 0)
                return c;
            if (auto c = x <=> y; c != 0)
                return c;
        } else if (x_numeric != y_numeric) {
            return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            // Byte order, so upper case sorts before lower case: "Beta" comes before "alpha".
            return c;
        }
    }
    // The shared identifiers are all equal, so the longer list ranks higher: 1.0.0-alpha comes
    // before 1.0.0-alpha.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

} // namespace quorvane::update
