// The updater's HTTPS client against a real TLS server on loopback with a test CA.

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/http.h"

namespace qv::e2e {
namespace {

using quorvane::platform::https_get;

// Fetches files through the external fetch program from a Node.js server started for the test, and
// compares the results with what was written to disk. The fixture creates a small manifest and a
// large binary package, starts the server on their folder and waits for its port. The test then
// takes both the buffered and the streaming call through success and failure. The server's
// certificate and the CA passed to the calls come from the same key folder.
const fs::path kKeys = QV_UPDATE_KEYS;
const fs::path kFetcher = QV_FETCH_PROGRAM;

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(m_scratch.root() / "served" / "latest.json", R"({"version":"1.0.8"})");
        // Several pipe-fulls, with every byte value, as a package is.
        for (int i = 0; i < 300'000; ++i)
            m_package.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
        // The i / 256 term shifts each 256-byte block by one: byte 0 is 0, but byte 256 is (1792 +
        // 1) & 0xff = 1. A dropped or swapped neighbouring block therefore shows up in the
        // comparison.
        write_file(m_scratch.root() / "served" / "package.tar.gz", m_package);
        m_port = free_port();
        m_server = std::make_unique<Process>(
            node_executable(),
            std::vector<std::string>{
                (fs::path(QV_SOURCE_DIR) / "tests" / "e2e" / "update" / "https_server.js").string(),
                (m_scratch.root() / "served").string(), std::to_string(m_port),
                (kKeys / "server.key").string(), (kKeys / "server.pem").string()},
            m_scratch.environment(), m_scratch.root(), m_scratch.root() / "server");
        // The process starts asynchronously, so a fetch before the port opens could be refused. A
        // fatal failure here keeps the test body from running.
        ASSERT_TRUE(wait_until([&] { return port_open("127.0.0.1", m_port); }, 20s)) << m_server->output();
    }
    std::string url(const std::string& path, const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    const std::string ca = (kKeys / "ca.pem").string();
    Scratch m_scratch;
    int m_port = 0;
    // Declared after m_scratch, so it is destroyed before the folder it was given.
    std::unique_ptr<Process> m_server;
    std::string m_package;
};

TEST_F(HttpsTest, FetchesOverVerifiedTlsAndReportsEveryFailure) {
    // The cap of 1,048,576 bytes leaves room for the 300,000-byte package.
    const quorvane::platform::HttpLimits limits{1 << 20, std::chrono::seconds(30)};
    auto body = https_get(kFetcher, url("/latest.json"), limits, ca);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, R"({"version":"1.0.8"})");
    auto package = https_get(kFetcher, url("/package.tar.gz"), limits, ca);
    ASSERT_TRUE(package) << package.error().message;
    // Compared inside EXPECT_TRUE so that a mismatch prints the size, not the binary contents.
    EXPECT_TRUE(*package == m_package) << package->size() << " bytes";
    // Streamed, the same bytes arrive; an error page never reaches the sink.
    std::string streamed;
    const auto collect = [&streamed](std::string_view piece) -> quorvane::Result<> {
        streamed.append(piece);
        return {};
    };
    auto whole = quorvane::platform::https_stream(kFetcher, url("/package.tar.gz"), limits, ca, collect);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_TRUE(streamed == m_package) << streamed.size() << " bytes";
    // Without this the package's bytes would still be there when the 404 case checks for an empty
    // sink.
    streamed.clear();
    auto missing = quorvane::platform::https_stream(kFetcher, url("/missing.tar.gz"), limits, ca, collect);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "HTTP 404 from " + url("/missing.tar.gz"));
    EXPECT_EQ(streamed, "");

    struct Case {
        std::string name;
        std::string url;
        quorvane::platform::HttpLimits limits;
        std::string ca;
        std::string error; // what the message starts with
        fs::path fetcher = kFetcher;
    };
    // The manifest is 19 bytes long, so a cap of 8 must reject it. "--version" has to be taken as
    // an address without a scheme, which gives the same error as plain HTTP.
    const Case cases[] = {
        {"missing file", url("/missing.tar.gz"), limits, ca, "HTTP 404 from " + url("/missing.tar.gz")},
        {"over the size cap",
         url("/latest.json"),
         {8, std::chrono::seconds(30)},
         ca,
         "response larger than 8 bytes from " + url("/latest.json")},
        {"certificate not trusted by the system's store", url("/latest.json"), limits, "",
         "SSL certificate problem"},
        {"plain HTTP", url("/latest.json", "http"), limits, ca, "Protocol \"http\" not supported"},
        {"an address that looks like an option", "--version", limits, ca, "Protocol \"http\" not supported"},
        {"no fetch program", url("/latest.json"), limits, ca,
         "the fetch program /nonexistent/quorvane-fetch failed: No such file or directory",
         "/nonexistent/quorvane-fetch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = https_get(c.fetcher, c.url, c.limits, c.ca);
        // Fatal because the next line reads error(), which needs a failed result; the remaining
        // cases are then not run.
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    }
}

} // namespace
} // namespace qv::e2e
