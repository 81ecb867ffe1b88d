/*
 * Checks that code run through guarded() or guard<> lets no exception out: the caller gets a
 * fallback value and a report goes to standard error. The tests move from a direct call with a
 * fixed fallback, to a fallback made by a callable, to a plain function pointer as C would hold
 * it. Calls expected to throw run between gtest's stderr capture calls, which also keep the report
 * out of the test output.
 */
#include "base/guarded.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using ::testing::HasSubstr;

// One signature gives both outcomes: 4 returns 8, while -4 throws before the doubling.
int answer_or_throw(int value) {
    if (value < 0)
        throw std::runtime_error("negative");
    return value * 2;
}

// An int is not a std::exception, so there is no what() text for a report to quote.
void throw_something_else(int) {
    throw 42;
}

// What C callbacks, threads and tasks rely on: nothing escapes, the answer is the fallback, and the
// report names where it happened and what was thrown.
TEST(Guarded, AnExceptionBecomesTheFallbackAndIsReported) {
    struct Case {
        const char* name;
        std::function<int()> body;
        int expected;
        const char* report;
    };
    const Case cases[] = {
        {"no exception", [] { return 7; }, 7, ""},
        {"a std::exception", []() -> int { throw std::runtime_error("disk gone"); }, -1, "test: disk gone"},
        {"anything else", []() -> int { throw 42; }, -1, "test: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(guarded("test", c.body, -1), c.expected);
        const std::string report = ::testing::internal::GetCapturedStderr();
        // HasSubstr("") would match any report, so the silent case needs an exact comparison.
        if (*c.report)
            EXPECT_THAT(report, HasSubstr(c.report));
        else
            EXPECT_EQ(report, "");
    }
}

TEST(Guarded, TheFallbackMayBeMadeOnlyWhenNeeded) {
    int made = 0;
    auto fallback = [&] { return ++made; };
    EXPECT_EQ(guarded(
                  "test", [] { return 5; }, fallback),
              5);
    EXPECT_EQ(made, 0);
    ::testing::internal::CaptureStderr();
    // The fallback returns its own call count, so 1 means it ran once, and not before this throw.
    EXPECT_EQ(guarded(
                  "test", []() -> int { throw std::runtime_error("x"); }, fallback),
              1);
    (void)::testing::internal::GetCapturedStderr();

    bool ran = false;
    ::testing::internal::CaptureStderr();
    guarded("test", [&] {
        ran = true;
        throw std::runtime_error("void body");
    });
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("void body"));
    EXPECT_TRUE(ran);
}

// The callback as C calls it: the function pointer keeps the callback's own signature.
TEST(Guarded, GuardWrapsACallbackWithItsSignature) {
    int (*callback)(int) = guard<answer_or_throw, -1>;
    EXPECT_EQ(callback(4), 8);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(callback(-4), -1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("answer_or_throw"));

    // Without a fallback, the type's zero.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ((guard<answer_or_throw>)(-1), 0);
    (void)::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    void (*other)(int) = guard<throw_something_else>;
    other(1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("unknown exception"));
}

} // namespace
} // namespace quorvane
