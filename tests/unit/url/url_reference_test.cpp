// Differential check: generated addresses go through this parser and through whatwg-url, the URL
// Standard's reference implementation (pinned in reference/package-lock.json, installed by
// scripts/deps.sh test). Any difference in href, or in success against failure, fails the test, so a
// wrong parse shows up even where nothing crashes. The generator is seeded, so a failure repeats.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "base/text.h"
#include "files.h"
#include "url/url.h"

extern char** environ;

namespace quorvane::url {
namespace {

using test_support::TempDir;

struct Case {
    std::string input;
    std::string base; // "" for none
};

// Faults of the reference implementation: a disagreement on an input that a fault affects is not
// counted. Each fault's example is checked the other way round: ours must give the expected href, and
// the test fails once the reference gets it right too, so that the list stays true.
struct ReferenceBug {
    const char* reason;
    bool (*affects)(const Case&);
    Case example;
    const char* expected;
};

// True when a code point outside the Basic Multilingual Plane (4 bytes in UTF-8) comes before an '@'.
bool astral_code_point_in_userinfo(const Case& c) {
    const size_t at = c.input.rfind('@');
    return at != std::string::npos &&
           std::any_of(c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char byte) { return static_cast<unsigned char>(byte) >= 0xF0; });
}

const ReferenceBug kReferenceBugs[] = {
    {"whatwg-url 14.2 (and 16.0) walks the userinfo buffer by UTF-16 code unit but only as far as its "
     "count of code points, so a code point outside the BMP becomes itself plus U+FFFD for its low "
     "surrogate and the last code points are lost",
     astral_code_point_in_userinfo,
     {"http://\U0001F600x@h/", ""},
     "http://%F0%9F%98%80x@h/"},
};

// A seeded generator whose sequence is the same with every standard library (mt19937_64 is
// specified exactly; the distributions are not, so none is used).
class Generator {
public:
    explicit Generator(uint64_t seed) : m_rng(seed) {}

    size_t below(size_t n) { return static_cast<size_t>(m_rng() % n); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
    template <class T>
    const T& pick(std::span<const T> items) {
        return items[below(items.size())];
    }
    std::string pick(std::initializer_list<const char*> items) {
        return *(items.begin() + below(items.size()));
    }

private:
    std::mt19937_64 m_rng;
};

// Code points that exercise the domain to ASCII step: case and compatibility mappings, deviations,
// ignored and disallowed code points, joiners, bidi, combining marks, and code points that map to
// full stops or forbidden ASCII. All are assigned in Unicode 15.0, the version of Debian 12's ICU:
// code points assigned later are refused by that ICU, a known gap and no fault of the parser.
constexpr char32_t kDomainCodePoints[] = {
    U'a',     U'B',   U'z',   U'0',   U'7',    U'-',   U'_',   U'$',   U'~',   U'=',  U'!',   0xE4,
    0xC9,     0xDF,   0x1E9E, 0x3C2,  0x3A3,   0x131,  0x130,  0xFB00, 0x212B, 0x3B1, 0x416,  0x4E2D,
    0x6587,   0x65E5, 0x5E7,  0x5D5,  0x5DD,   0x62F,  0x639,  0x663,  0x6F3,  0x661, 0x200F, // bidi
    0x301,    0x308,  0x345,                                           // combining marks
    0x200C,   0x200D, 0x94D,  0x915,                                   // joiners, virama
    0xAD,     0x200B, 0xFE0F, 0x34F,                                   // ignored
    0x1F600,  0x2603, 0x2665, 0x2260, 0x226E,                          // symbols
    0xFF21,   0xFF05, 0xFF0F, 0xFF03, 0xFF1A,  0xFF11, 0xFF3C, 0xFF20, // fullwidth
    0x2488,   0x2460, 0x2121, 0x3371, 0x2474,                          // compatibility
    0xFFFD,   0xE000, 0x80,   0x2028, 0x3000,  0x2024, 0xFE52,         // disallowed
    0x30FB,   0xB7,   0x375,  0x5F3,  0x1100,                          // context rules
    0x10A0,   0x3164, 0x180E, 0x2132, 0x2F868,                         // mappings changed since 15.0
    0x10FFFD,
};

constexpr const char* kLabelSeparators[] = {".", "\u3002", "\uFF0E", "\uFF61"};

// Percent-encodes some code points of text, each one whole, so that the input stays UTF-8.
std::string percent_encode_some(Generator& g, const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr char kHexLower[] = "0123456789abcdef";
    std::string out;
    bool encode = false;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            encode = g.chance(40);
        }
        if (encode) {
            const char* hex = g.chance(50) ? kHex : kHexLower;
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string generate_label(Generator& g) {
    switch (g.below(6)) {
    case 0:
        return g.pick({"example",      "com",     "localhost",   "a",           "xn--bcher-kva", "xn--zca",
                       "xn--e28h",     "xn--",    "xn--a",       "xn--ab-",     "XN--9CA",       "xn--ls8h",
                       "xn--a-ecp.ru", "ab--c",   "-a-",         "a_b",         "WWW",           "xn--xn--a",
                       "xn--9ca-",     "xn--nxa", "xn--d1acufc", "xn--mgbh0fb", "xn--4db"});
    case 1: {
        std::string label;
        static constexpr char kAscii[] = "abcXYZ019-_";
        for (size_t n = 1 + g.below(8); n > 0; --n) {
            label += kAscii[g.below(sizeof kAscii - 1)];
        }
        return label;
    }
    case 2:
        return g.pick({"%00", "%20", "%25", "%2e", "%2E", "%zz", "%", "%4", "%41", "%C3%A4", "%c3%a4",
                       "%ef%bc%85", "%e2%98%83", "%80", "%ff", "%E1%BA%9E", "%C3%9F", "%d7%a7"});
    default: {
        std::string label;
        for (size_t n = 1 + g.below(5); n > 0; --n) {
            text::append_utf8(label, g.pick(std::span<const char32_t>(kDomainCodePoints)));
        }
        return g.chance(15) ? percent_encode_some(g, label) : label;
    }
    }
}

std::string generate_number(Generator& g) {
    switch (g.below(5)) {
    case 0:
        return std::to_string(g.below(256));
    case 1:
        return "0x" + std::string(g.chance(30) ? "0" : "") + std::to_string(g.below(100));
    case 2:
        return "0" + std::to_string(g.below(400));
    case 3:
        return g.pick({"4294967295", "4294967296", "0xffffffff", "0x100000000", "99999999999999999999",
                       "0X7F", "09", "0x", "", "08", "0xg", "255", "256", "1e1"});
    default:
        return std::to_string(g.below(70000));
    }
}

std::string generate_ipv4(Generator& g) {
    std::string out;
    for (size_t parts = 1 + g.below(5), i = 0; i < parts; ++i) {
        out += (i == 0 ? "" : ".") + generate_number(g);
    }
    return g.chance(15) ? out + "." : out;
}

std::string generate_ipv6(Generator& g) {
    if (g.chance(25)) {
        return g.pick({"[::1]",
                       "[::]",
                       "[1:2:3:4:5:6:7:8]",
                       "[1:2:3:4:5:6:7:8:9]",
                       "[::ffff:127.0.0.1]",
                       "[::127.0.0.1]",
                       "[1::2::3]",
                       "[:::]",
                       "[::1",
                       "[::1]x",
                       "[::1%25eth0]",
                       "[v1.x]",
                       "[0:0:0:0:0:0:0:0]",
                       "[1:0:0:2:0:0:0:3]",
                       "[::1.2.3]",
                       "[::1.2.3.04]",
                       "[12345::]",
                       "[::ffff:1.2.3.4.5]",
                       "[1:2:3:4:5:6:1.2.3.4]",
                       "[1:2:3:4:5:6:7:1.2.3.4]",
                       "[FFFF::]"});
    }
    std::string out = "[";
    size_t groups = 1 + g.below(8);
    size_t compress = g.chance(60) ? g.below(groups + 1) : groups + 1;
    for (size_t i = 0; i < groups; ++i) {
        if (i == compress) {
            out += "::";
        } else if (i > 0) {
            out += ":";
        }
        static constexpr char kHex[] = "0123456789abcdefABCDEF";
        for (size_t n = g.below(5); n > 0; --n) {
            out += kHex[g.below(sizeof kHex - 1)];
        }
        if (out.back() == ':' || out.back() == '[') {
            out += '0';
        }
    }
    if (compress == groups) {
        out += "::";
    }
    if (g.chance(15)) {
        out += ":" + generate_ipv4(g);
    }
    return out + "]";
}

std::string generate_host(Generator& g) {
    std::string host;
    switch (g.below(10)) {
    case 0:
    case 1:
        host = generate_ipv4(g);
        break;
    case 2:
        host = generate_ipv6(g);
        break;
    default:
        for (size_t labels = 1 + g.below(4), i = 0; i < labels; ++i) {
            if (i > 0) {
                host += g.chance(80) ? "." : g.pick(std::span<const char* const>(kLabelSeparators));
            }
            host += generate_label(g);
        }
        if (g.chance(10)) {
            host += ".";
        }
    }
    if (g.chance(8)) {
        // A code point no host may hold, somewhere in it.
        std::string forbidden = g.pick({" ", "<", ">",    "^",    "|",   "%",   "\t",  "\n",  "\\",  "[",
                                        "]", "@", "\x7F", "\x01", "%00", "%09", "%7f", "%2f", "%3a", "%5b"});
        size_t at = g.below(host.size() + 1);
        while (at < host.size() && (static_cast<unsigned char>(host[at]) & 0xC0) == 0x80) {
            ++at; // not inside a UTF-8 sequence
        }
        host.insert(at, forbidden);
    }
    return host;
}

std::string generate_path(Generator& g) {
    std::string out;
    for (size_t n = g.below(4); n > 0; --n) {
        out += g.pick({"/", "/", "\\"});
        out += g.pick({"", "a", "..", ".", "%2e", "%2E%2e", "\u00FC", "a b", "C:", "C|", "%zz", "x|y", "{}",
                       "~", "'", "\"", "\u2603", "%41"});
    }
    if (g.chance(25)) {
        out += "?" + g.pick({"", "a=b", "\u00FC", "'", "\"", " ", "%", "`", "<>", "?#"});
    }
    if (g.chance(20)) {
        out += "#" + g.pick({"", "f", "\u00FC", "`", " ", "#", "%20", "<>"});
    }
    return out;
}

std::string generate_authority(Generator& g) {
    std::string out;
    if (g.chance(10)) {
        out += g.pick({"user", "user:pass", "u%40x:p@ss", "a:b:c", ":", "\u00FC:\u00F6", "", "@"}) + "@";
    }
    out += generate_host(g);
    if (g.chance(20)) {
        out += ":" + g.pick({"", "0", "80", "443", "21", "8080", "65535", "65536", "00080", "x", "-1",
                             "99999999999"});
    }
    return out;
}

const char* const kBases[] = {
    "http://example.com/a/b?q#f",
    "https://\u00FF.example/dir/",
    "file:///C:/dir/file",
    "file://host/share/x",
    "sc://h/p?q",
    "about:blank",
    "http://[::1]:8080/",
    "ftp://u:p@ftp.example:21/pub/",
    "data:text/plain,x",
};

Case generate_case(Generator& g) {
    Case c;
    if (g.chance(25)) {
        c.base = g.pick(std::span<const char* const>(kBases));
        switch (g.below(4)) {
        case 0:
            c.input = "//" + generate_authority(g);
            c.input += generate_path(g);
            break;
        case 1:
            c.input = generate_path(g);
            break;
        case 2:
            c.input = g.pick({"\\\\", "/\\", "http:", "file:", "HTTP:/", "sc:"});
            c.input += generate_authority(g);
            c.input += generate_path(g);
            break;
        default:
            c.input = g.pick({"", "?q", "#f", "x", "../x", "file:C|/x", "C|/x", "\\x"});
        }
        return c;
    }
    // One call to the generator per statement: the order of operands of + is unspecified.
    c.input = g.pick({"http", "https", "ws", "wss", "ftp", "file", "HTTP", "foo", "sc", "mailto", "git+ssh",
                      "javascript", "blob"});
    c.input += ":" + g.pick({"//", "//", "//", "/", "", "///", "\\\\", "/\\"});
    c.input += generate_authority(g);
    c.input += generate_path(g);
    if (g.chance(5)) {
        c.input.insert(0, g.pick({" ", "\t", "\x01"}));
        c.input += g.pick({" ", "\n", "\x1F"});
    }
    return c;
}

// Runs the reference implementation over the cases; one href per case, nullopt where it fails.
std::vector<std::optional<std::string>> reference_hrefs(const std::vector<Case>& cases, const TempDir& dir) {
    nlohmann::json list = nlohmann::json::array();
    for (const Case& c : cases) {
        list.push_back(
            {{"input", c.input}, {"base", c.base.empty() ? nlohmann::json() : nlohmann::json(c.base)}});
    }
    const std::string input_path = (dir.path() / "cases.json").string();
    const std::string output_path = (dir.path() / "hrefs.json").string();
    test_support::write_file(input_path, list.dump());

    std::string node = QV_NODE_EXECUTABLE;
    std::string script = std::string(QV_SOURCE_DIR) + "/tests/unit/url/reference/hrefs.js";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::array<char*, 4> argv = {node.data(), script.data(), const_cast<char*>(input_path.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << node << ": " << std::strerror(rc);
        return {};
    }
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the reference implementation did not run (is whatwg-url installed? run "
                         "scripts/deps.sh test); see its message above";
        return {};
    }
    std::vector<std::optional<std::string>> hrefs;
    for (const nlohmann::json& href : nlohmann::json::parse(test_support::read_file(output_path))) {
        hrefs.push_back(href.is_string() ? std::optional(href.get<std::string>()) : std::nullopt);
    }
    return hrefs;
}

std::optional<std::string> our_href(const std::string& input, const std::string& base_text) {
    std::optional<Url> base;
    if (!base_text.empty()) {
        auto parsed = parse(base_text);
        if (!parsed) {
            return std::nullopt;
        }
        base = *parsed;
    }
    auto url = parse(input, base ? &*base : nullptr);
    return url ? std::optional(url->href()) : std::nullopt;
}

// JSON-quoted with every non-ASCII code point escaped, so that invisible ones show.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true);
}

std::string show(const std::optional<std::string>& href) {
    return href ? quoted(*href) : "failure";
}

TEST(UrlReference, GeneratedAddressesParseAsTheReferenceDoes) {
    constexpr size_t kCount = 20000;
    Generator g(20261214);
    std::vector<Case> cases;
    for (size_t i = 0; i < kCount; ++i) {
        cases.push_back(generate_case(g));
    }
    for (const ReferenceBug& bug : kReferenceBugs) {
        cases.push_back(bug.example);
    }
    TempDir dir("qv-url-reference");
    const auto reference = reference_hrefs(cases, dir);
    ASSERT_EQ(reference.size(), cases.size());

    size_t disagreements = 0;
    size_t excused = 0; // by a fault of the reference
    size_t failures = 0;
    for (size_t i = 0; i < kCount; ++i) {
        const Case& c = cases[i];
        const auto ours = our_href(c.input, c.base);
        failures += ours ? 0 : 1;
        if (ours == reference[i]) {
            continue;
        }
        if (std::ranges::any_of(kReferenceBugs, [&](const ReferenceBug& bug) { return bug.affects(c); })) {
            ++excused;
            continue;
        }
        if (++disagreements <= 30) {
            ADD_FAILURE() << "input " << quoted(c.input) << " base " << quoted(c.base) << ": ours "
                          << show(ours) << ", reference " << show(reference[i]);
        }
    }
    EXPECT_EQ(disagreements, 0u) << "of " << kCount << " generated inputs";
    std::cout << kCount << " generated inputs, " << failures << " of them not URLs; " << disagreements
              << " disagreements, " << excused << " more on faults of the reference\n";
    // The mix must keep both outcomes common, or the check proves little.
    EXPECT_GT(failures, kCount / 10);
    EXPECT_LT(failures, kCount * 9 / 10);

    for (size_t i = 0; i < std::size(kReferenceBugs); ++i) {
        const ReferenceBug& bug = kReferenceBugs[i];
        SCOPED_TRACE(bug.reason);
        ASSERT_TRUE(bug.affects(bug.example));
        EXPECT_EQ(show(our_href(bug.example.input, bug.example.base)), show(bug.expected));
        EXPECT_NE(show(reference[kCount + i]), show(bug.expected))
            << "the reference now gets " << quoted(bug.example.input)
            << " right: remove the fault from the list";
    }
}

} // namespace
} // namespace quorvane::url
