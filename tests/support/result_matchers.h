#pragma once

// Matchers for Result, so that a failing check prints the error the code returned instead of "false":
//   EXPECT_THAT(store.save(), Succeeded());
//   EXPECT_THAT(parse(text), FailedWith("the address is not a URL"));
//   EXPECT_THAT(parse(text), FailedWith(HasSubstr("not a URL")));
//   EXPECT_THAT(parse(text), Failed());
//   EXPECT_THAT(launch(), FailedAs(engine::EngineError::FilesMissing));

#include <gmock/gmock.h>
#include <ostream>
#include <string>
#include <type_traits>

#include "base/result.h"

namespace quorvane {

// Found by argument-dependent lookup (Result names quorvane::Error), so gtest prints a Result as what it
// holds.
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
    if (!result)
        *out << "error \"" << result.error().message << "\"";
    else if constexpr (std::is_void_v<T>)
        *out << "success";
    else
        *out << "success " << ::testing::PrintToString(*result);
}

namespace test_support {

template <class T>
inline constexpr bool kIsResult = false;
template <class T>
inline constexpr bool kIsResult<Result<T>> = true;

// Only for Result: on anything else that tests true or false, these would hide what a check means.
#define QV_ONLY_FOR_RESULT                                                                                   \
    static_assert(kIsResult<std::remove_cvref_t<arg_type>>, "this matcher checks a Result")

MATCHER(Succeeded, negation ? "failed" : "succeeded") {
    QV_ONLY_FOR_RESULT;
    if (arg)
        return true;
    *result_listener << "failed with \"" << arg.error().message << "\"";
    return false;
}

MATCHER(Failed, negation ? "succeeded" : "failed") {
    QV_ONLY_FOR_RESULT;
    if (!arg)
        return true;
    *result_listener << "succeeded";
    return false;
}

// The message matcher: a string is compared whole; any string matcher (HasSubstr, StartsWith…) works too.
MATCHER_P(FailedWith, message,
          std::string(negation ? "did not fail with a message that " : "failed with a message that ") +
              ::testing::DescribeMatcher<const std::string&>(message)) {
    QV_ONLY_FOR_RESULT;
    if (arg) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with \"" << arg.error().message << "\"";
    return ::testing::MatcherCast<const std::string&>(message).Matches(arg.error().message);
}

// The kind matcher: the error is of this kind (Error::is), whatever its text.
MATCHER_P(FailedAs, kind, negation ? "did not fail with that kind" : "failed with that kind") {
    QV_ONLY_FOR_RESULT;
    if (arg) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with \"" << arg.error().message << "\" (domain "
                     << static_cast<int>(arg.error().domain) << ", code " << arg.error().code << ")";
    return arg.error().is(kind);
}

#undef QV_ONLY_FOR_RESULT

} // namespace test_support
} // namespace quorvane
