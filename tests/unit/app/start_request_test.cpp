#include "app/start_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "result_matchers.h"

namespace quorvane::app {
namespace {

using test_support::FailedWith;
using test_support::Succeeded;

TEST(StartRequest, ReadsQuitAndTheFirstMailtoAddressAndIgnoresEverythingElse) {
    struct Case {
        std::vector<std::string> args;
        StartRequest expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--help", "http://example.org/", "-quit", "--quit=1", "mailto"}, {}},
        {{"--quit"}, {true, std::nullopt}},
        {{"mailto:x@example.org"}, {false, "mailto:x@example.org"}},
        // The scheme in any case, an address with a query, an empty one (a bare compose window).
        {{"MailTo:X@Example.org?subject=Hello%20there&cc=y@example.org"},
         {false, "MailTo:X@Example.org?subject=Hello%20there&cc=y@example.org"}},
        {{"mailto:"}, {false, "mailto:"}},
        {{"mailto:first@example.org", "mailto:second@example.org"}, {false, "mailto:first@example.org"}},
        {{"mailto:x@example.org", "--quit"}, {true, "mailto:x@example.org"}},
        // Encoded controls are text of the URL, and non-ASCII text is fine.
        {{"mailto:x@example.org?body=a%0Ab"}, {false, "mailto:x@example.org?body=a%0Ab"}},
        {{"mailto:jörg@example.org"}, {false, "mailto:jörg@example.org"}},
        // A later refused address does not matter once one was taken.
        {{"mailto:x@example.org", "mailto:y\n"}, {false, "mailto:x@example.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto request = read_start_request(c.args);
        ASSERT_THAT(request, Succeeded());
        EXPECT_EQ(*request, c.expected);
        // What is handed over reads back as the same request.
        auto handed = read_start_request(handover_arguments(*request));
        ASSERT_THAT(handed, Succeeded());
        EXPECT_EQ(*handed, c.expected);
    }
}

TEST(StartRequest, RefusesAMailtoAddressWithControlCharactersOrBytesThatAreNotText) {
    const std::string refused[] = {
        "mailto:x@example.org\nBcc: y@example.org",
        std::string("mailto:x@example.org\0y", 22),
        "mailto:x@example.org\r",
        "mailto:\tx@example.org",
        "mailto:x@example.org\x7f",
        "mailto:x@example.org\xc2\x85", // NEL, a C1 control
        "mailto:x@example.org\xff",
    };
    for (const std::string& arg : refused) {
        SCOPED_TRACE(::testing::PrintToString(arg));
        EXPECT_THAT(read_start_request({"--quit", arg}),
                    FailedWith(::testing::HasSubstr("the mail address is refused")));
    }
}

TEST(StartRequest, TheMailtoEventCarriesTheAddressAsJson) {
    EXPECT_EQ(mailto_event_script("mailto:a\"b'</script>@example.org"),
              "window.dispatchEvent(new CustomEvent('quorvane:mailto',"
              "{detail:\"mailto:a\\\"b'</script>@example.org\"}))");
}

} // namespace
} // namespace quorvane::app
