// A short, repeatable mutation run over the data set's inputs. The long run is the libFuzzer target
// in tests/fuzz; this one keeps the same properties checked on every test run.

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "url_fuzz_check.h"

namespace quorvane::url {
namespace {

// Pieces that steer the parser into its less common states.
const char* const kFragments[] = {
    "/",          "\\",   "//",    ":",    "@",     "[",     "]",     "[::1]", ".",  "..",  "%2e",
    "%",          "%00",  "%zz",   "#",    "?",     " ",     "\t",    "\n",    "0x", "0",   "255",
    "4294967296", "::",   "C:",    "C|",   "file:", "http:", "a:",    "é",     "。", "‌", "ß",
    "א",          "xn--", "xn--a", "\xFF", "\xC3",  "\0",    "65536", "-",     "^",
};

// Non-object entries of the array are skipped. Each object must hold both keys, because operator[]
// on a const json does not add a missing one; a null base adds no seed.
std::vector<std::string> load_seeds() {
    std::vector<std::string> seeds;
    std::ifstream file(std::string(QV_TESTDATA_DIR) + "/urltestdata.json");
    for (const nlohmann::json& c : nlohmann::json::parse(file)) {
        if (c.is_object()) {
            seeds.push_back(c["input"].get<std::string>());
            if (c["base"].is_string()) {
                seeds.push_back(c["base"].get<std::string>());
            }
        }
    }
    return seeds;
}

// Works on its own copy of s, each round changing the result of the one before. seeds must not be
// empty, since case 3 indexes it with whatever pick returns.
std::string mutate(std::string s, const std::vector<std::string>& seeds, std::mt19937& rng) {
    // Gives 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the largest
    // size_t.
    auto pick = [&](size_t n) {
        return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    int rounds = 1 + static_cast<int>(pick(4));
    for (int r = 0; r < rounds; ++r) {
        // The + 1 lets a change land at the very end: for "abc", at is 0 to 3.
        size_t at = pick(s.size() + 1);
        switch (pick(5)) {
        case 0:
            s.insert(at, kFragments[pick(std::size(kFragments))]);
            break;
        case 1:
            // Any byte, NUL and lone UTF-8 bytes included, so the result may not be valid UTF-8.
            s.insert(at, 1, static_cast<char>(pick(256)));
            break;
        case 2:
            // Removes up to 7 bytes; erase stops at the end, so 5 bytes with at 3 lose at most 2.
            s.erase(at, pick(8));
            break;
        case 3: {
            const std::string& other = seeds[pick(seeds.size())];
            size_t from = pick(other.size() + 1);
            s.insert(at, other.substr(from, pick(16)));
            break;
        }
        default:
            // at may be one past the last byte, and then this round changes nothing.
            if (at < s.size()) {
                s[at] = static_cast<char>(pick(128));
            }
            break;
        }
    }
    return s;
}

TEST(UrlFuzz, MutatedInputsKeepTheParserProperties) {
    const std::vector<std::string> seeds = load_seeds();
    ASSERT_FALSE(seeds.empty());
    std::vector<Url> bases;
    // Only seeds that parse without a base can serve as one.
    for (const std::string& seed : seeds) {
        if (auto url = parse(seed)) {
            bases.push_back(*url);
        }
    }
    // The standard leaves the distributions' algorithm open, so the same inputs are promised only
    // with the same standard library.
    std::mt19937 rng(20240611); // fixed, so that a failure repeats
    constexpr int kRuns = 150000;
    int failures = 0;
    for (int i = 0; i < kRuns && failures < 10; ++i) {
        const std::string input =
            mutate(seeds[std::uniform_int_distribution<size_t>(0, seeds.size() - 1)(rng)], seeds, rng);
        const Url* base = nullptr;
        if (rng() % 2 == 0) {
            base = &bases[std::uniform_int_distribution<size_t>(0, bases.size() - 1)(rng)];
        }
        const std::string problem = fuzz::check_url_properties(input, base);
        if (!problem.empty()) {
            ++failures;
            // The input may be invalid UTF-8, on which dump throws by default; replace writes
            // U+FFFD instead.
            ADD_FAILURE() << nlohmann::json(input).dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace)
                          << " against " << (base ? base->href() : "no base") << ": " << problem;
        }
    }
}

} // namespace
} // namespace quorvane::url
