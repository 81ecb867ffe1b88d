#include "platform/https_transfer.h"

#include <curl/curl.h>
#include <mutex>

#include "base/identity.h"

namespace quorvane::platform {
namespace {

// libcurl's global set-up is not thread-safe on its own, so it runs once before the first transfer.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    CURL* curl = nullptr;
    const std::function<bool(std::string_view)>* take = nullptr;
    std::size_t received = 0;
    std::size_t max_bytes = 0;
    bool too_large = false;
    long refused_status = 0;
    bool abandoned = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        sink->refused_status = status;
        return CURL_WRITEFUNC_ERROR;
    }
    if (sink->received + bytes > sink->max_bytes) {
        sink->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    sink->received += bytes;
    if (!(*sink->take)(std::string_view(data, bytes))) {
        sink->abandoned = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    ~EasyHandle() {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

} // namespace

[[nodiscard]] Result<> transfer_https(const std::string& url, const HttpLimits& limits,
                                      const std::string& ca_bundle,
                                      const std::function<bool(std::string_view)>& take) {
    ensure_curl_initialised();
    EasyHandle easy;
    if (!easy.handle)
        return make_error("cannot start an HTTP transfer");
    CURL* curl = easy.handle;
    Sink sink;
    sink.curl = curl;
    sink.take = &take;
    sink.max_bytes = limits.max_bytes;
    char message[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Plain HTTP (or any other scheme) is refused outright, also as a redirect target: a package and
    // its manifest travel over TLS or not at all.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.total_time.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    // Name-resolution time-outs without signals (SIGALRM), which would interrupt whatever else the
    // calling process does.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, QUORVANE_EXECUTABLE_NAME_TEXT);

    const CURLcode code = curl_easy_perform(curl);
    if (sink.refused_status != 0)
        return make_error("HTTP " + std::to_string(sink.refused_status) + " from " + url);
    if (sink.abandoned)
        return make_error("cannot pass the response on (" + url + ")");
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return make_error("response larger than " + std::to_string(limits.max_bytes) + " bytes from " + url);
    if (code != CURLE_OK) {
        std::string text = message[0] ? message : curl_easy_strerror(code);
        return make_error(text + " (" + url + ")");
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return make_error("HTTP " + std::to_string(status) + " from " + url);
    return {};
}

} // namespace quorvane::platform
