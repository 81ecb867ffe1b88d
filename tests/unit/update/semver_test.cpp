/*
 * Checks parse_version and compare_versions with two tables. One holds texts that must be refused
 * with the input quoted in the message; the other is a rising chain whose neighbours are compared
 * in both directions.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include "result_matchers.h"

namespace quorvane::update {
namespace {

using test_support::Failed;

TEST(SemanticVersion, MalformedTextsAreRefused) {
    // Among the near misses are wrong part counts, leading zeros, empty identifiers, blanks at
    // either end and a number too large for 64 bits.
    for (const char* text : {"", "1", "1.0", "1.0.7.1", "v1.0.8", "01.0.0", "1.00.0", "1.0.-1", "1.0.7-",
                             "1.0.7-rc..1", "1.0.7-01", "1.0.7+", "1.0.7+a..b", " 1.0.7", "1.0.7 ", "1.0.x",
                             "1.0.7-rc_1", "99999999999999999999.0.0"}) {
        auto parsed = parse_version(text);
        EXPECT_THAT(parsed, Failed()) << '"' << text << '"';
        // Only a failed result has an error to read; an accepted text has already been reported
        // above.
        if (!parsed) {
            EXPECT_EQ(parsed.error().message, "invalid version \"" + std::string(text) + "\"");
        }
    }
}

TEST(SemanticVersion, PrecedenceFollowsTheRules) {
    // Each is strictly newer than the one before.
    const char* ordered[] = {"0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.7",        "1.0.10",        "1.1.0",
                             "2.0.0"};
    // Plain text order would put 1.0.10 before 1.0.7 and beta.11 before beta.2, so these pairs
    // prove that numbers are compared as numbers.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto older = parse_version(ordered[i]);
        auto newer = parse_version(ordered[i + 1]);
        ASSERT_TRUE(older && newer) << ordered[i] << " " << ordered[i + 1];
        EXPECT_EQ(compare_versions(*older, *newer), std::strong_ordering::less)
            << ordered[i] << " < " << ordered[i + 1];
        EXPECT_EQ(compare_versions(*newer, *older), std::strong_ordering::greater)
            << ordered[i + 1] << " > " << ordered[i];
    }
    // Build metadata does not count.
    EXPECT_EQ(compare_versions(*parse_version("1.0.7+build.5"), *parse_version("1.0.7")),
              std::strong_ordering::equal);
}

} // namespace
} // namespace quorvane::update
