// URL parser throughput: every input of the URL test data set (against its base where it has one),
// then the loopback addresses the shell itself parses, then hosts that need IDNA, then serialising
// parsed URLs back to href.
// Prints parses per second and input megabytes per second for each.
//
//   bench_url_parse [path to urltestdata.json, or "" for the built-in one] [seconds per case, default 1]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvane::url::Url;

struct Case {
    std::string input;
    std::optional<Url> base;
};

// Runs body (which handles the whole set once and returns how many bytes it consumed) until the time
// is up, then prints the rate.
template <class Body>
void measure(const char* name, size_t items_per_round, double seconds, Body body) {
    size_t rounds = 0;
    size_t bytes = 0;
    size_t sink = 0;
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    while (elapsed() < seconds) {
        bytes += body(sink);
        ++rounds;
    }
    const double t = elapsed();
    const double items = static_cast<double>(rounds * items_per_round);
    std::printf("%-34s %10.0f per second  %7.1f MB/s  %7.0f ns each  (%zu rounds, check %zu)\n", name,
                items / t, static_cast<double>(bytes) / t / 1e6, t / items * 1e9, rounds, sink % 10);
}

// Parses each of a few absolute addresses, without a base.
void measure_addresses(const char* name, double seconds, const std::vector<std::string>& addresses) {
    size_t bytes = 0;
    for (const std::string& s : addresses) {
        bytes += s.size();
    }
    measure(name, addresses.size(), seconds, [&](size_t& sink) {
        for (const std::string& s : addresses) {
            auto url = quorvane::url::parse(s);
            sink += url ? url->host->size() : 1;
        }
        return bytes;
    });
}

} // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 && argv[1][0] != '\0' ? argv[1] : QV_URL_BENCH_DATA;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    std::vector<Case> cases;
    size_t skipped = 0;
    for (const nlohmann::json& c : nlohmann::json::parse(file)) {
        if (!c.is_object()) {
            continue;
        }
        Case item{c["input"].get<std::string>(), std::nullopt};
        if (c["base"].is_string()) {
            auto base = quorvane::url::parse(c["base"].get<std::string>());
            if (!base) {
                ++skipped;
                continue;
            }
            item.base = *base;
        }
        cases.push_back(std::move(item));
    }
    size_t input_bytes = 0;
    size_t parsed = 0;
    std::vector<Url> urls;
    for (const Case& c : cases) {
        input_bytes += c.input.size();
        if (auto url = quorvane::url::parse(c.input, c.base ? &*c.base : nullptr)) {
            ++parsed;
            urls.push_back(*url);
        }
    }
    std::printf("build type: %s\n", QV_BUILD_TYPE[0] != '\0' ? QV_BUILD_TYPE : "none (unoptimised)");
    std::printf("%zu inputs (%zu bytes, %zu parse, %zu skipped for a failing base)\n", cases.size(),
                input_bytes, parsed, skipped);

    measure("urltestdata.json inputs", cases.size(), seconds, [&](size_t& sink) {
        for (const Case& c : cases) {
            auto url = quorvane::url::parse(c.input, c.base ? &*c.base : nullptr);
            sink += url ? url->path.size() : 1;
        }
        return input_bytes;
    });

    measure_addresses("loopback engine addresses", seconds,
                      {
                          "http://127.0.0.1:47831",
                          "http://127.0.0.1:47831/api/health",
                          "http://localhost:47831/",
                          "http://[::1]:47831/index.html?x=1#top",
                      });
    // Hosts that go through the full domain to ASCII step (mapping, normalisation, punycode).
    measure_addresses("international domain names", seconds,
                      {
                          "https://b\u00FCcher.example/",
                          "http://\u4E2D\u6587.\u4E2D\u56FD/",
                          "http://xn--bcher-kva.example/",
                          "http://\u05E7\u05D5\u05DD.example/",
                          "http://\U0001F600.example/",
                          "http://Stra\u00DFe.\u1E9E.de/",
                      });

    measure("href of parsed data set URLs", urls.size(), seconds, [&](size_t& sink) {
        size_t bytes = 0;
        for (const Url& url : urls) {
            std::string href = url.href();
            bytes += href.size();
            sink += href.size();
        }
        return bytes;
    });
    return 0;
}
