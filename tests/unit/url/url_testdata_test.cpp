// Runs every case of the web-platform-tests URL data set through the parser.

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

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

TEST(UrlTestData, EveryCaseMatchesTheDataSet) {
    std::ifstream file(std::string(QV_TESTDATA_DIR) + "/urltestdata.json");
    ASSERT_TRUE(file) << "cannot open urltestdata.json in " << QV_TESTDATA_DIR;
    const nlohmann::json cases = nlohmann::json::parse(file);

    int total = 0;
    int passed = 0;
    std::set<std::pair<std::string, std::string>> failed_known;
    for (const nlohmann::json& c : cases) {
        if (!c.is_object()) {
            continue; // a section comment
        }
        ++total;
        const std::pair<std::string, std::string> key{
            c["input"].get<std::string>(), c["base"].is_string() ? c["base"].get<std::string>() : ""};
        const std::string diff = run_case(c);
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
    std::cout << passed << " of " << total << " URL cases pass\n";
    EXPECT_GT(total, 0);
}

} // namespace
} // namespace quorvane::url
