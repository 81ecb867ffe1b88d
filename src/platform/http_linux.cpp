#include "platform/http.h"

#include "base/text.h"
#include "platform/process.h"

namespace quorvane::platform {
namespace {

// The fetch program ends its transfer by the limit it is given; this is room for it to start and end.
constexpr std::chrono::seconds kFetcherStartAndEnd{15};
// Its error text is one line.
constexpr std::size_t kMaxErrorText = 4096;

// The run of the fetch program, its output collected or given to `sink`.
[[nodiscard]] Result<std::string> fetch(const std::filesystem::path& fetcher, const std::string& url,
                                        const HttpLimits& limits, const std::string& ca_bundle,
                                        const OutputSink* sink) {
    SpawnRequest request;
    request.program = fetcher;
    // Each value is an argument of its own and no shell reads them, so nothing in the address can
    // change what the program does.
    request.argv = {fetcher.string(), url, std::to_string(limits.max_bytes),
                    std::to_string(limits.total_time.count()), ca_bundle};
    request.working_directory = "/";
    const CaptureLimits capture{limits.max_bytes, kMaxErrorText, limits.total_time + kFetcherStartAndEnd};
    auto run = sink ? run_streaming_output(request, capture, *sink) : run_capturing_output(request, capture);
    if (!run)
        return make_error("the fetch program " + fetcher.string() + " failed: " + run.error().message + " (" +
                          url + ")");
    if (run->exit.signal != 0)
        return make_error("the fetch program " + fetcher.string() + " was ended by signal " +
                          std::to_string(run->exit.signal) + " (" + url + ")");
    if (run->exit.code != 0) {
        // Its own account of the failure, as the in-process transfer words it.
        const std::string written = text::to_valid_utf8(run->error_output);
        std::string message(text::trim(written));
        if (message.empty())
            message = "the fetch program " + fetcher.string() + " ended with code " +
                      std::to_string(run->exit.code) + " (" + url + ")";
        return make_error(std::move(message));
    }
    return std::move(run->output);
}

} // namespace

[[nodiscard]] Result<std::string> https_get(const std::filesystem::path& fetcher, const std::string& url,
                                            const HttpLimits& limits, const std::string& ca_bundle) {
    return fetch(fetcher, url, limits, ca_bundle, nullptr);
}

[[nodiscard]] Result<> https_stream(const std::filesystem::path& fetcher, const std::string& url,
                                    const HttpLimits& limits, const std::string& ca_bundle,
                                    const std::function<Result<>(std::string_view)>& sink) {
    TRY(fetch(fetcher, url, limits, ca_bundle, &sink));
    return {};
}

} // namespace quorvane::platform
