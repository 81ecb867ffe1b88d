// Addresses this product parses itself: the engine's loopback address in its many spellings, ports,
// and input that is not a URL at all.

#include "url/url.h"

#include <gtest/gtest.h>
#include <string>

#include "idna_expectation.h"
#include "result_matchers.h"

namespace quorvane::url {
namespace {

using test_support::Failed;
using test_support::FailedWith;
using test_support::Succeeded;
using ::testing::StartsWith;

struct Parsed {
    const char* input;
    const char* href;
    const char* host; // the URL API's host: hostname plus any port
    const char* origin;
};

TEST(UrlParse, LoopbackSpellingsNormalise) {
    const Parsed cases[] = {
        {"http://LOCALHOST", "http://localhost/", "localhost", "http://localhost"},
        {"HTTP://LocalHost:47831/api/health", "http://localhost:47831/api/health", "localhost:47831",
         "http://localhost:47831"},
        {"http://127.0.0.1:47831", "http://127.0.0.1:47831/", "127.0.0.1:47831", "http://127.0.0.1:47831"},
        {"http://127.1", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://0177.0.0.1", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://2130706433", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://127.0.0.1.", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"http://[::1]:47831/", "http://[::1]:47831/", "[::1]:47831", "http://[::1]:47831"},
        {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/", "[::1]", "http://[::1]"},
        {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]", "http://[::ffff:7f00:1]"},
        {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", "http://[1:0:0:2::3]"},
        {"  http://localhost:80/a/../b?x#y\n", "http://localhost/b?x#y", "localhost", "http://localhost"},
        {"https://localhost:443", "https://localhost/", "localhost", "https://localhost"},
        {"https://localhost:80", "https://localhost:80/", "localhost:80", "https://localhost:80"},
        {"http://localhost:00080", "http://localhost/", "localhost", "http://localhost"},
        {"http://localhost:65535", "http://localhost:65535/", "localhost:65535", "http://localhost:65535"},
        {"file:///C|/x", "file:///C:/x", "", "null"},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_THAT(url, Succeeded());
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->host_and_port(), c.host);
        EXPECT_EQ(url->origin(), c.origin);
    }
}

TEST(UrlParse, DomainsGoThroughIdna) {
    std::string long_domain; // 400 bytes once encoded: more than DNS allows, which URLs do not check
    for (int i = 0; i < 50; ++i) {
        long_domain += "\u00E9a.";
    }
    long_domain += "com";
    std::string long_ascii;
    for (int i = 0; i < 50; ++i) {
        long_ascii += "xn--a-9fa.";
    }
    long_ascii += "com";
    const std::pair<std::string, std::string> cases[] = {
        {"http://b\u00FCcher.example/", "xn--bcher-kva.example"},
        {"http://\u00C9XAMPLE.com/", "xn--xample-9ua.com"},
        {"http://a\u3002B\uFF0Ec/", "a.b.c"},  // ideographic and fullwidth full stops
        {"http://ab-.\u00E9/", "ab-.xn--9ca"}, // hyphens are not checked in ASCII labels
        {"http://%C3%A9.com/", "xn--9ca.com"}, // percent-decoded before mapping
        {"http://xn--9ca.com/", "xn--9ca.com"},
        {"http://" + long_domain + "/", long_ascii},
        // What UTS #46 keeps and stricter IDNA2008 libraries refuse or map otherwise
        {"http://\U0001F600.example/", "xn--e28h.example"}, // an emoji
        // Mappings that changed after Unicode 15.0, which the ICU of Debian 12 still has
        {"http://\u1E9E.de/", "xn--zca.de"},        // capital sharp s is not "ss"
        {"http://\u10A0.ge/", "xn--rkj.ge"},        // a Georgian capital, lower-cased
        {"http://a\u3164b/", "ab"},                 // a Hangul filler, ignored
        {"http://\U0002F868/", "xn--snl"},          // a CJK compatibility ideograph
        {"http://-\u00E4-.com/", "xn-----via.com"}, // hyphens are not checked
        {"http://ab\u00E4--x.com/", "xn--ab--x-hra.com"},
        {"http://\u00E4$.com/", "xn--$-zfa.com"}, // no STD3 rules
        {"http://\u00E4" + std::string(70, 'a') + ".com/", "xn--" + std::string(70, 'a') + "-41f.com"},
        {"http://\uFF11\uFF12\uFF17.0.0.1/", "127.0.0.1"}, // mapped first, then read as IPv4
    };
    for (const auto& [input, host] : cases) {
        auto url = parse(input);
        if (!test::system_offers_idna()) {
            EXPECT_THAT(url, FailedWith(StartsWith(test::kNoIdna))) << input;
            continue;
        }
        ASSERT_THAT(url, Succeeded()) << input;
        EXPECT_EQ(url->hostname(), host) << input;
    }
    EXPECT_THAT(parse("http://%C3%28/"), FailedWith("invalid host"))
        << "percent-encoded bytes that are not UTF-8";
    // Refused by UTS #46, or without it, refused because it is missing.
    const ::testing::Matcher<const std::string&> refused =
        test::system_offers_idna() ? ::testing::Matcher<const std::string&>("invalid host")
                                   : StartsWith(test::kNoIdna);
    const std::pair<const char*, const char*> refusals[] = {
        {"http://a\u200Cb/", "a zero-width non-joiner outside its allowed context"},
        {"http://\u00AD/", "a domain that maps to nothing"},
        {"http://0ye.\u05E7\u05D5\u05DD/", "a label starting with a digit in a bidi domain"},
        {"http://\u062F7\u0663/", "European and Arabic-Indic digits in one right-to-left label"},
        {"http://a\uFF05b/", "fullwidth percent sign maps to a forbidden '%'"},
        {"http://a\u00E4\uFF0F.com/", "fullwidth solidus maps to a forbidden '/'"},
        {"http://xn--ab-.com/", "a punycode label that decodes to ASCII"},
        {"http://xn--a.com", "punycode that does not decode"},
    };
    for (const auto& [input, why] : refusals) {
        EXPECT_THAT(parse(input), FailedWith(refused)) << input << ": " << why;
    }
}

TEST(UrlParse, ComponentsOfAnEngineAddress) {
    auto url = parse("http://user:p%40ss@127.0.0.1:47831/api/health?x=1#top");
    ASSERT_THAT(url, Succeeded());
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->username, "user");
    EXPECT_EQ(url->password, "p%40ss");
    EXPECT_EQ(url->hostname(), "127.0.0.1");
    EXPECT_EQ(url->port, 47831);
    EXPECT_EQ(url->port_text(), "47831");
    EXPECT_EQ(url->pathname(), "/api/health");
    EXPECT_EQ(url->search(), "?x=1");
    EXPECT_EQ(url->hash(), "#top");
    EXPECT_EQ(url->protocol(), "http:");
    EXPECT_TRUE(url->is_special());
}

TEST(UrlParse, RelativeToABase) {
    auto base = parse("http://127.0.0.1:47831/app/index.html?q#f");
    ASSERT_THAT(base, Succeeded());
    const std::pair<const char*, const char*> cases[] = {
        {"logo.png", "http://127.0.0.1:47831/app/logo.png"},
        {"/api/health", "http://127.0.0.1:47831/api/health"},
        {"../../../x", "http://127.0.0.1:47831/x"},
        {"?other", "http://127.0.0.1:47831/app/index.html?other"},
        {"#frag", "http://127.0.0.1:47831/app/index.html?q#frag"},
        {"//localhost:1/", "http://localhost:1/"},
        {"", "http://127.0.0.1:47831/app/index.html?q"},
    };
    for (const auto& [input, href] : cases) {
        auto url = parse(input, &*base);
        ASSERT_THAT(url, Succeeded()) << input;
        EXPECT_EQ(url->href(), href) << input;
    }
}

TEST(UrlParse, RejectsWhatIsNotAUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://", "missing host"},
        {"http://localhost:65536", "port out of range"},
        {"http://localhost:99999999999999999999", "port out of range"},
        {"http://localhost:8o", "invalid port"},
        {"http://localhost:-1", "invalid port"},
        {"", "missing scheme"},
        {"127.0.0.1:47831", "missing scheme"},
        {"localhost", "missing scheme"},
        {"\xFF\xFE garbage", "missing scheme"},
        {"http://[::1", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
        {"http://256.0.0.1", "invalid IPv4 address"},
        {"http://1.2.3.4.5", "invalid IPv4 address"},
        {"http://0x100000000", "invalid IPv4 address"},
        {"http://exa mple.com", "invalid host"},
        {"http://a%00b", "invalid host"},
        // a NUL must fail the host, not end it where a C library would stop reading
        {"http://127.0.0.1%00\xC3\xA4:47831/", "invalid host"},
        {"http://127.0.0.1%00:47831/", "invalid host"},
        {"http://%00\xC3\xA4.com/", "invalid host"},
        {"http://user@/", "missing host"},
    };
    for (const auto& [input, message] : cases) {
        auto url = parse(input);
        ASSERT_THAT(url, Failed()) << input << " parsed as " << url->href();
        EXPECT_EQ(url.error().message, message) << input;
    }
}

TEST(UrlParse, BaseWithOpaquePathOnlyTakesFragments) {
    auto base = parse("mailto:someone@example.com");
    ASSERT_THAT(base, Succeeded());
    EXPECT_TRUE(base->has_opaque_path);
    EXPECT_THAT(parse("other", &*base), Failed());
    auto url = parse("#x", &*base);
    ASSERT_THAT(url, Succeeded());
    EXPECT_EQ(url->href(), "mailto:someone@example.com#x");
}

} // namespace
} // namespace quorvane::url
