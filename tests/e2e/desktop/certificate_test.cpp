// A server with a certificate the system does not trust: the window shows the certificate and trusts it
// only on the user's click, for that host and that certificate alone, across restarts. The server is a
// real HTTPS server on loopback with self-signed certificates made for the test.

#include <algorithm>

#include "fixture.h"

namespace qv::e2e {
namespace {

// Loopback, but not one of the addresses the shell takes for its own engine's: the shell treats the
// server as a remote one and loads it at once.
constexpr const char* kHost = "127.0.0.2";
constexpr const char* kOtherHost = "127.0.0.3";

class Certificates : public ShellTest {
protected:
    struct Certificate {
        fs::path key, pem;
        std::string fingerprint; // as openssl prints it: "AB:CD:..."
    };

    Certificate make_certificate(const std::string& name) {
        const fs::path folder = m_scratch.root() / "certs";
        fs::create_directories(folder);
        Certificate made{folder / (name + ".key"), folder / (name + ".pem"), ""};
        const auto created = run_command(
            QV_OPENSSL,
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             made.key.string(), "-out", made.pem.string(), "-days", "30", "-subj",
             "/CN=Quorvane test " + name, "-addext", "subjectAltName=IP:" + std::string(kHost)},
            m_scratch.environment(), folder);
        EXPECT_EQ(created.exit_code, 0) << created.output;
        const auto printed =
            run_command(QV_OPENSSL, {"x509", "-in", made.pem.string(), "-noout", "-fingerprint", "-sha256"},
                        m_scratch.environment(), folder);
        EXPECT_EQ(printed.exit_code, 0) << printed.output;
        const auto equals = printed.output.find('=');
        if (equals != std::string::npos) {
            made.fingerprint = printed.output.substr(equals + 1);
            std::erase_if(made.fingerprint, [](char c) { return c == '\n' || c == '\r'; });
        }
        return made;
    }

    void start_https(const Certificate& certificate, const std::string& host = kHost) {
        m_server.reset();
        m_server_log = m_scratch.root() / ("https-" + std::to_string(++m_servers_started));
        m_server = std::make_unique<Process>(
            node_executable(),
            std::vector<std::string>{QV_CERT_SERVER, host, std::to_string(m_port), certificate.key.string(),
                                     certificate.pem.string()},
            m_scratch.environment(), m_scratch.root(), m_server_log);
        ASSERT_TRUE(wait_until([&] { return port_open(host, m_port); }, 20s)) << m_server->output();
    }

    int requests(const std::string& line) const {
        const std::string out = m_server ? m_server->output() : "";
        int n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++n;
        return n;
    }

    std::string address(const std::string& host = kHost) const {
        return "https://" + host + ":" + std::to_string(m_port);
    }

    // The shell named this certificate on its certificate view.
    bool shown(App& app, const std::string& host, const Certificate& certificate) {
        return wait_until(
            [&] {
                const std::string out = app.output();
                return out.find("the certificate of " + host + " is not trusted") != std::string::npos &&
                       out.find(certificate.fingerprint) != std::string::npos && boot_form_shown(app);
            },
            40s, 100ms);
    }

    int m_port = free_port(kHost);
    std::unique_ptr<Process> m_server;
    fs::path m_server_log;
    int m_servers_started = 0;
};

TEST_F(Certificates, TrustedOnClickPinnedAcrossRestartsAndShownAgainWhenItChanges) {
    const Certificate first = make_certificate("A");
    const Certificate second = make_certificate("B");
    ASSERT_FALSE(first.fingerprint.empty());
    start_https(first);

    App& app = start_app({{"QUORVANE_URL", address()}});
    ASSERT_TRUE(shown(app, kHost, first)) << app.output();
    // Host, reason, subject, issuer, validity and fingerprint, as the certificate view is given them.
    const std::string out = app.output();
    EXPECT_NE(out.find("untrusted issuer"), std::string::npos) << out;
    EXPECT_NE(out.find("subject CN=Quorvane test A"), std::string::npos) << out;
    EXPECT_NE(out.find("issuer CN=Quorvane test A"), std::string::npos) << out;
    EXPECT_NE(out.find(", valid 20"), std::string::npos) << out;
    // Nothing is trusted before the click.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(requests("GET /loaded"), 0);

    const auto trust = connect_button(app);
    ASSERT_TRUE(trust);
    const WindowInfo window = wait_for_window(app);
    m_display.click(window.x + trust->x + trust->length / 2, window.y + trust->y + 8);
    ASSERT_TRUE(wait_until([&] { return requests("GET /loaded") >= 1; }, 30s)) << app.output();
    // The server's own page is admitted as before, and a pin is nothing it can ask for.
    ASSERT_TRUE(wait_until([&] { return requests("GET /trust-refused") >= 1; }, 20s)) << m_server->output();
    EXPECT_NE(m_server->output().find("not%20allowed"), std::string::npos) << m_server->output();
    EXPECT_EQ(requests("GET /trust-allowed"), 0);
    end_shell(app);
    // Kept in the shell's own state, never where pages write.
    const std::string kept = read_file(m_scratch.root() / "state" / "app.quorvane.desktop" / "state.json");
    EXPECT_NE(kept.find(first.fingerprint), std::string::npos) << kept;
    EXPECT_EQ(read_file(m_scratch.settings_file()).find(first.fingerprint), std::string::npos);

    // Pinned: the next start shows the server's page without asking.
    const int loaded = requests("GET /loaded");
    App& again = start_app({{"QUORVANE_URL", address()}});
    ASSERT_TRUE(wait_until([&] { return requests("GET /loaded") > loaded; }, 40s)) << again.output();
    EXPECT_EQ(again.output().find("is not trusted"), std::string::npos) << again.output();
    end_shell(again);

    // The pin is for its host alone: the same certificate at another host is asked about again.
    start_https(first, kOtherHost);
    App& other_host = start_app({{"QUORVANE_URL", address(kOtherHost)}});
    EXPECT_TRUE(shown(other_host, kOtherHost, first)) << other_host.output();
    EXPECT_NE(other_host.output().find("wrong host"), std::string::npos) << other_host.output();
    end_shell(other_host);

    // Another certificate at the pinned host is shown again, and not loaded.
    start_https(second);
    App& changed = start_app({{"QUORVANE_URL", address()}});
    EXPECT_TRUE(shown(changed, kHost, second)) << changed.output();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(requests("GET /loaded"), 0);
    end_shell(changed);
}

} // namespace
} // namespace qv::e2e
