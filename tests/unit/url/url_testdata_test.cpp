// Runs every case of the web-platform-tests URL data set through the parser.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "idna_expectation.h"
#include "url/url.h"

namespace quorvane::url {
namespace {

// Cases this parser is known to get wrong, keyed by input and base ("" for none), each with the
// reason. The test fails when one of them starts to pass, so that the list stays true.
const std::map<std::pair<std::string, std::string>, std::string> kKnownFailures = {};

std::string describe(const nlohmann::json& c) {
    std::ostringstream out;
    out << "input=" << c["input"].dump() << " base=" << c["base"].dump();
    return out.str();
}

// Returns "" when the case passes, else what differed.
std::string run_case(const nlohmann::json& c) {
    const std::string input = c["input"].get<std::string>();
    const bool expect_failure = c.value("failure", false);
    Result<Url> base;
    const Url* base_ptr = nullptr;
    if (c["base"].is_string()) {
        base = parse(c["base"].get<std::string>());
        if (!base) {
            return expect_failure ? "" : "base failed: " + base.error().message;
        }
        base_ptr = &*base;
    }
    Result<Url> url = parse(input, base_ptr);
    if (expect_failure) {
        return url ? "parsed as " + url->href() + ", expected failure" : "";
    }
    if (!url) {
        return "failed: " + url.error().message;
    }
    std::string diff;
    auto check = [&](const char* field, const std::string& actual) {
        if (c.contains(field) && c[field].get<std::string>() != actual) {
            diff += std::string(field) + ": got \"" + actual + "\" want " + c[field].dump() + "; ";
        }
    };
    check("href", url->href());
    check("origin", url->origin());
    check("protocol", url->protocol());
    check("username", url->username);
    check("password", url->password);
    check("host", url->host_and_port());
    check("hostname", url->hostname());
    check("port", url->port_text());
    check("pathname", url->pathname());
    check("search", url->search());
    check("hash", url->hash());
    return diff;
}

// ---- which cases need UTS #46, read from the data set's text rather than from the parser

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The domain that `text` names as its host, as written and then percent-decoded: what follows the
// scheme and the slashes, up to the path, query or fragment, without user info and port. Nothing when
// the text takes its host from its base, or its host is an IPv6 address or opaque (not special).
// `special` says whether a text without a scheme belongs to a special URL.
std::optional<std::string> written_domain(std::string_view text, bool special) {
    std::string input;
    for (char ch : text) {
        if (ch != '\t' && ch != '\n' && ch != '\r') {
            input += ch;
        }
    }
    const auto c0_or_space = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
    std::string_view rest = input;
    while (!rest.empty() && c0_or_space(rest.front())) {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && c0_or_space(rest.back())) {
        rest.remove_suffix(1);
    }
    std::string scheme;
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.';
        })) {
        for (char ch : rest.substr(0, colon)) {
            scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        special = is_special_scheme(scheme);
        rest.remove_prefix(colon + 1);
    }
    if (!special) {
        return std::nullopt;
    }
    size_t slashes = 0;
    while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) {
        ++slashes;
    }
    // Without a scheme, only "//host" names a host; a file URL has one only right after two slashes.
    if ((scheme.empty() && slashes < 2) || (scheme == "file" && slashes != 2)) {
        return std::nullopt;
    }
    rest.remove_prefix(slashes);
    std::string_view host = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    if (host.starts_with('[')) {
        return std::nullopt;
    }
    return percent_decoded(host.substr(0, host.find(':')));
}

// UTS #46 changes an ASCII domain only where a label starts with "xn--"; any other ASCII domain is
// only lower-cased.
bool domain_needs_idna(std::string_view domain) {
    std::string lower;
    for (char ch : domain) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            return true;
        }
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
}

// A case the data set expects to parse, whose host (its own, or its base's) needs UTS #46.
bool needs_idna(const nlohmann::json& c) {
    if (c.value("failure", false)) {
        return false; // refused either way
    }
    if (c["base"].is_string()) {
        const auto base = written_domain(c["base"].get<std::string>(), false);
        if (base && domain_needs_idna(*base)) {
            return true;
        }
    }
    const std::string protocol = c.value("protocol", "");
    const auto own =
        written_domain(c["input"].get<std::string>(),
                       is_special_scheme(std::string_view(protocol).substr(0, protocol.size() - 1)));
    return own && domain_needs_idna(*own);
}

TEST(UrlTestData, EveryCaseMatchesTheDataSet) {
    std::ifstream file(std::string(QV_TESTDATA_DIR) + "/urltestdata.json");
    ASSERT_TRUE(file) << "cannot open urltestdata.json in " << QV_TESTDATA_DIR;
    const nlohmann::json cases = nlohmann::json::parse(file);
    // Without UTS #46 (a Windows without icu.dll), exactly the cases whose host needs it fail, each
    // with the reason; every other case passes as it does with UTS #46.
    const bool idna = test::system_offers_idna();
    const std::string refused_for_idna = "failed: " + std::string(test::kNoIdna);

    int total = 0;
    int passed = 0;
    int refused = 0;
    std::set<std::pair<std::string, std::string>> failed_known;
    for (const nlohmann::json& c : cases) {
        if (!c.is_object()) {
            continue; // a section comment
        }
        ++total;
        const std::pair<std::string, std::string> key{
            c["input"].get<std::string>(), c["base"].is_string() ? c["base"].get<std::string>() : ""};
        const std::string diff = run_case(c);
        if (!idna && needs_idna(c)) {
            ++refused;
            EXPECT_TRUE(diff.starts_with(refused_for_idna))
                << describe(c) << " needs UTS #46, which this system lacks, and must be refused for that: "
                << (diff.empty() ? "it passed" : diff);
            continue;
        }
        if (diff.empty()) {
            ++passed;
            EXPECT_FALSE(kKnownFailures.contains(key))
                << "listed as a known failure but passes: " << describe(c);
            continue;
        }
        if (kKnownFailures.contains(key)) {
            failed_known.insert(key);
            continue;
        }
        ADD_FAILURE() << describe(c) << ": " << diff;
    }
    std::cout << passed << " of " << total << " URL cases pass";
    if (!idna) {
        std::cout << "; " << refused << " need UTS #46, which this system lacks, and are refused for that";
        EXPECT_GT(refused, 0);
    }
    std::cout << "\n";
    EXPECT_GT(total, 0);
}

} // namespace
} // namespace quorvane::url
