#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvane::update {

// A semantic version (major.minor.patch, optional pre-release after "-", optional build after "+").
struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers; empty for a release
};

// Parses the strict semantic-version grammar: no leading "v", no leading zeros in numeric parts, no
// empty identifiers. The error says what is wrong with the text.
[[nodiscard]] Result<Version> parse_version(std::string_view text);

// Precedence as semantic versioning defines it: build metadata is ignored, a pre-release ranks below
// its release, numeric identifiers compare as numbers and below alphanumeric ones.
std::strong_ordering compare_versions(const Version& a, const Version& b);

} // namespace quorvane::update
