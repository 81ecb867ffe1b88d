// libFuzzer target for the URL parser. An input with a NUL byte is split there: the bytes before it
// are parsed as the base URL and the bytes after it against that base.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "url_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvane::url;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t nul = bytes.find('\0');
    if (nul == std::string_view::npos) {
        if (auto problem = fuzz::check_url_properties(bytes, nullptr); !problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::abort();
        }
        return 0;
    }
    auto base = parse(bytes.substr(0, nul));
    if (!base) {
        return 0;
    }
    if (auto problem = fuzz::check_url_properties(bytes.substr(nul + 1), &*base); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
