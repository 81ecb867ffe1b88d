// quorvane-fetch: the updater's HTTPS transfers, in a process of their own (see https_get).
//
//     quorvane-fetch URL MAX_BYTES SECONDS CA_BUNDLE
//
// CA_BUNDLE is a file of trusted certificates, or "" for the system's store. Writes the response's body
// to standard output as it arrives (so a package is never held whole here either) and ends with 0; what
// was written counts only then; on a failure writes the error's text, one line, to standard error
// and ends with 1; a wrong command line ends with 2.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/https_transfer.h"
#include "platform/posix_io.h"

namespace {

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

int fail(const std::string& message, int code) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return code;
}

} // namespace

int main(int argc, char** argv) {
    namespace platform = quorvane::platform;
    std::size_t max_bytes = 0;
    long long seconds = 0;
    if (argc != 5 || !parse_number(argv[2], max_bytes) || !parse_number(argv[3], seconds) || seconds <= 0)
        return fail("usage: quorvane-fetch URL MAX_BYTES SECONDS CA_BUNDLE", 2);

    int write_error = 0;
    auto done = platform::transfer_https(argv[1], {max_bytes, std::chrono::seconds(seconds)}, argv[4],
                                         [&write_error](std::string_view piece) {
                                             write_error = platform::posix::write_all(STDOUT_FILENO, piece);
                                             return write_error == 0;
                                         });
    if (write_error != 0)
        return fail(std::string("cannot pass the response on: ") + std::strerror(write_error), 1);
    if (!done)
        return fail(done.error().message, 1);
    return 0;
}
