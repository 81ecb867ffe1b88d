#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "result_matchers.h"
#include "webview_shell/commands.h"

namespace quorvane::shell {
namespace {

using test_support::Failed;
using test_support::Succeeded;

using nlohmann::json;

TEST(CommandArgsTest, U32ArgTakesOnlyWholeNumbersInRange) {
    struct Case {
        const char* args;
        // An empty optional marks a row that must be rejected. The largest accepted value is
        // 4294967295, which is 2^32 - 1; 4294967296 is one too many for uint32_t and must fail
        // rather than wrap to 0.
        std::optional<uint32_t> expected;
    } cases[] = {
        {R"({"unread": 0})", 0u},
        {R"({"unread": 4294967295})", 4294967295u},
        {R"({"unread": 3.0})", 3u},
        {R"({"unread": 4294967296})", std::nullopt},
        {R"({"unread": -1})", std::nullopt},
        {R"({"unread": 1.5})", std::nullopt},
        {R"({"unread": 1e300})", std::nullopt},
        {R"({"unread": "5"})", std::nullopt},
        {R"({"unread": true})", std::nullopt},
        {R"({"unread": null})", std::nullopt},
        {R"({"unread": [1]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"Unread": 1})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = u32_arg(json::parse(c.args), "unread");
        if (c.expected) {
            ASSERT_THAT(got, Succeeded()) << c.args;
            EXPECT_EQ(*got, *c.expected) << c.args;
        } else {
            // Google Test evaluates the streamed text only when the assertion fails, so *got is
            // read only when there is a value.
            ASSERT_THAT(got, Failed()) << c.args << " gave " << *got;
            EXPECT_THAT(got.error().message, testing::HasSubstr("'unread'")) << c.args;
        }
    }
}

TEST(CommandArgsTest, StringArgTakesOnlyStrings) {
    struct Case {
        const char* args;
        // The empty string counts as a value, so its row expects success; only an empty optional
        // expects a rejection.
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"url": "https://mail.example.com"})", "https://mail.example.com"},
        {R"({"url": ""})", ""},
        {R"({"url": 5})", std::nullopt},
        {R"({"url": null})", std::nullopt},
        {R"({"url": {"href": "x"}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"("https://mail.example.com")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = string_arg(json::parse(c.args), "url");
        if (c.expected) {
            ASSERT_THAT(got, Succeeded()) << c.args;
            EXPECT_EQ(*got, *c.expected) << c.args;
        } else {
            ASSERT_THAT(got, Failed()) << c.args << " gave " << *got;
            EXPECT_THAT(got.error().message, testing::HasSubstr("'url'")) << c.args;
        }
    }
}

TEST(CommandArgsTest, MissingAndMistypedArgumentsAreToldApart) {
    EXPECT_THAT(u32_arg(json::object(), "unread").error().message, testing::HasSubstr("missing"));
    // The nested braces build the object {"unread": "5"}, so the key is present and only its type
    // is wrong.
    EXPECT_THAT(u32_arg(json{{"unread", "5"}}, "unread").error().message, testing::HasSubstr("invalid"));
    EXPECT_THAT(string_arg(json::object(), "url").error().message, testing::HasSubstr("missing"));
    EXPECT_THAT(string_arg(json{{"url", 5}}, "url").error().message, testing::HasSubstr("invalid"));
}

TEST(CommandArgsTest, BoolAndI32ArgsTakeOnlyTheirType) {
    struct Case {
        const char* args;
        bool bool_ok;
        std::optional<int32_t> i32;
    } cases[] = {
        {R"({"v": true})", true, std::nullopt},
        {R"({"v": false})", true, std::nullopt},
        {R"({"v": 0})", false, 0},
        {R"({"v": -2147483648})", false, INT32_MIN},
        {R"({"v": 2147483647})", false, INT32_MAX},
        {R"({"v": -12.0})", false, -12},
        {R"({"v": 2147483648})", false, std::nullopt},
        {R"({"v": -2147483649})", false, std::nullopt},
        {R"({"v": 0.5})", false, std::nullopt},
        {R"({"v": "1"})", false, std::nullopt},
        {R"({"v": null})", false, std::nullopt},
        {R"({})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const json args = json::parse(c.args);
        auto b = bool_arg(args, "v");
        EXPECT_EQ(b.has_value(), c.bool_ok) << c.args;
        if (!b) {
            EXPECT_THAT(b.error().message, testing::HasSubstr("'v'")) << c.args;
        }
        auto i = i32_arg(args, "v");
        ASSERT_EQ(i.has_value(), c.i32.has_value()) << c.args;
        if (i) {
            EXPECT_EQ(*i, *c.i32) << c.args;
        } else {
            EXPECT_THAT(i.error().message, testing::HasSubstr("'v'")) << c.args;
        }
    }
}

TEST(CommandArgsTest, Base64ArgIsStrictAndRoundTrips) {
    struct Case {
        json args;
        std::optional<std::string> bytes;
    } cases[] = {
        {{{"b", ""}}, ""},
        {{{"b", "Zg=="}}, "f"},
        {{{"b", "Zm8="}}, "fo"},
        {{{"b", "Zm9v"}}, "foo"},
        {{{"b", "AP8A/w=="}}, std::string("\0\xff\0\xff", 4)},
        {{{"b", "Zm9"}}, std::nullopt},   // cut short
        {{{"b", "Zm 9v"}}, std::nullopt}, // a space
        {{{"b", "Zm9v\n"}}, std::nullopt},
        {{{"b", "Zh=="}}, std::nullopt}, // bits left over
        {{{"b", "Z==="}}, std::nullopt},
        {{{"b", "Zm-_"}}, std::nullopt}, // the URL alphabet
        {{{"b", "Zg==Zg=="}}, std::nullopt},
        {{{"b", 5}}, std::nullopt},
        {{{"b", "Zm9vYmFy"}}, std::nullopt}, // over the limit of 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto decoded = base64_arg(c.args, "b", 5);
        if (!c.bytes) {
            EXPECT_THAT(decoded, Failed());
            continue;
        }
        ASSERT_THAT(decoded, Succeeded());
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
        EXPECT_EQ(to_base64(*decoded), c.args.at("b").get<std::string>());
    }
    EXPECT_THAT(base64_arg(json::object(), "b", 5),
                test_support::FailedWith("missing required argument 'b'"));
}

} // namespace
} // namespace quorvane::shell
