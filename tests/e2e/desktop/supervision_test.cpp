// The engine after the start: the shell watches the engine it launched and starts it again when it
// ends, a few times at most; and a local address where a program of another user listens (on any of
// the addresses its name stands for) is never loaded.

#include <regex>
#include <signal.h>

#include "fixture.h"

namespace qv::e2e {
namespace {

// Wider than anything the boot page shows but a long boot line (the logo and the card are at most 470
// pixels wide, the card 460): the shell's reason is on the line.
constexpr int kLongBootLine = 490;

class Supervision : public ShellTest {
protected:
    // The pid of the engine the last launch started, once it differs from `previous`.
    int wait_for_engine(App& app, int previous) {
        static const std::regex spawned("spawned ok: pid=([0-9]+)");
        int pid = -1;
        wait_until(
            [&] {
                std::smatch match;
                const std::string status = status_file();
                if (!std::regex_match(status, match, spawned))
                    return false;
                pid = std::stoi(match[1].str());
                return pid != previous;
            },
            30s);
        if (pid == previous || pid <= 0)
            ADD_FAILURE() << "no new engine was launched; status file: '" << status_file() << "'\n"
                          << app.output();
        return pid;
    }

    size_t engine_pages() const { return engine_events(events_file(), "page:loaded").size(); }

    // The widest span between the first and the last edge of any row of the window: text and boxes
    // start and end at edges, the background has none.
    int widest_row_span(App& app) {
        auto window = m_display.app_window(app.pid());
        if (!window)
            return 0;
        auto picture = m_display.picture(window->id);
        if (!picture)
            return 0;
        int widest = 0;
        for (int y = 0; y < picture->height; ++y) {
            int first = -1;
            int last = -1;
            for (int x = 1; x < picture->width; ++x) {
                const unsigned char* a = picture->at(x - 1, y);
                const unsigned char* b = picture->at(x, y);
                const int difference = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
                if (difference < 60)
                    continue;
                if (first < 0)
                    first = x;
                last = x;
            }
            widest = std::max(widest, last - first);
        }
        return widest;
    }

    bool form_with_reason(App& app) { return boot_form_shown(app) && widest_row_span(app) > kLongBootLine; }

    // A node program of the user nobody.
    std::unique_ptr<Process> as_nobody(const std::string& script, const std::string& name) {
        return std::make_unique<Process>("/usr/bin/setpriv",
                                         std::vector<std::string>{"--reuid=nobody", "--regid=nogroup",
                                                                  "--clear-groups",
                                                                  node_executable().string(), "-e", script},
                                         m_scratch.environment(), "/", m_scratch.root() / name);
    }

    static std::string squatter_script(const std::string& host, int port) {
        // Takes the port as soon as it is free, and tells of every request.
        return "const http = require('http');\n"
               "function take() {\n"
               "  const server = http.createServer((req, res) => {\n"
               "    console.log('request ' + req.url);\n"
               "    res.writeHead(200, {'content-type': 'text/html'});\n"
               "    res.end(req.url === '/api/health' ? '{\"ok\":true}' : "
               "'<title>Quorvane</title>squatter');\n"
               "  });\n"
               "  server.on('error', () => setTimeout(take, 5));\n"
               "  server.listen(" +
               std::to_string(port) + ", '" + host +
               "', () => console.log('listening'));\n"
               "}\n"
               "take();\n";
    }
};

// Our engine answers on 127.0.0.1 and another user's server on [::1] at the same port: the window, which
// would try ::1 first for localhost, never goes there, and nothing of ours speaks to it.
TEST_F(Supervision, ListenerOfAnotherUserOnIpv6LoopbackIsNeverLoaded) {
    const int port = free_port();
    SampleEngine engine(m_scratch.root() / "own-engine", port);
    auto squatter = as_nobody(squatter_script("::1", port), "squatter");
    ASSERT_TRUE(wait_until([&] { return squatter->output().find("listening") != std::string::npos; }, 15s))
        << squatter->output();

    const std::string address = "http://localhost:" + std::to_string(port);
    App& app = start_app({{"QUORVANE_URL", address}});
    ASSERT_TRUE(wait_until([&] { return form_with_reason(app); }, 40s, 100ms))
        << "the boot page did not show its form with the reason; status file: '" << status_file() << "'\n"
        << app.output();
    // The shell's event, not the page's own fallback.
    EXPECT_LT(Clock::now() - app.process().started(), 25s);
    EXPECT_EQ(status_file(), "url=" + address + " local=true healthy=false\n");
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(boot_form_shown(app)) << "the window left the boot page";
    EXPECT_EQ(squatter->output().find("request"), std::string::npos)
        << "the server of another user was spoken to:\n"
        << squatter->output();
    EXPECT_TRUE(engine.events("page:loaded").empty()) << "the window loaded a page of the address";
    end_shell(app);
    EXPECT_TRUE(engine.running()) << "the shell stopped an engine it did not start";
}

// The engine killed while the window shows it: a new one is started and shown, three times; the fourth
// end within five minutes leaves the connect form with the reason, and no engine is started again.
TEST_F(Supervision, KilledEngineIsStartedAgainThreeTimesThenTheFormSaysWhy) {
    const int port = free_port();
    App& app = start_app(reporting_env(loopback_url(port)));
    int pid = wait_for_engine(app, -1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return engine_pages() == 1; }, 40s)) << app.output();

    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        const int next = wait_for_engine(app, pid);
        ASSERT_GT(next, 0);
        ASSERT_TRUE(wait_until([&] { return engine_pages() == size_t(restart) + 1; }, 40s))
            << "the new engine's page was not shown\n"
            << app.output();
        EXPECT_FALSE(process_alive(pid));
        pid = next;
    }

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return form_with_reason(app); }, 20s, 100ms))
        << "no connect form with the reason after the fourth end (form " << boot_form_shown(app)
        << ", widest " << widest_row_span(app) << ")\n"
        << app.output();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(status_file(), "spawned ok: pid=" + std::to_string(pid)) << "an engine was started again";
    EXPECT_EQ(engine_pages(), 4u);
    end_shell(app);
}

// Once the engine has died, another user's program takes its port: the shell neither loads it nor
// probes it, and says why.
TEST_F(Supervision, ProgramOfAnotherUserOnThePortOfADeadEngineGetsNothing) {
    const int port = free_port();
    App& app = start_app(reporting_env(loopback_url(port)));
    const int pid = wait_for_engine(app, -1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return engine_pages() == 1; }, 40s)) << app.output();
    // Waits for the port, and takes it the moment the engine lets go of it.
    auto squatter = as_nobody(squatter_script("127.0.0.1", port), "squatter");
    std::this_thread::sleep_for(500ms);

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return squatter->output().find("listening") != std::string::npos; }, 15s))
        << squatter->output();
    EXPECT_TRUE(wait_until([&] { return form_with_reason(app); }, 30s, 100ms))
        << "no connect form with the reason\n"
        << app.output();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(squatter->output().find("request"), std::string::npos)
        << "the program of another user was spoken to:\n"
        << squatter->output();
    EXPECT_EQ(engine_pages(), 1u);
    end_shell(app);
}

// A remote server that does not answer: the window shows the boot page's connect form with the reason
// in place of the web view's error page, and Connect tries again.
TEST_F(Supervision, UnansweringRemoteServerGivesTheFormWithTheReason) {
    const int port = free_port("127.0.0.2");
    App& app = start_app({{"QUORVANE_URL", "https://127.0.0.2:" + std::to_string(port)}});
    ASSERT_TRUE(wait_until([&] { return form_with_reason(app); }, 40s, 100ms))
        << "no connect form with the reason (form " << boot_form_shown(app) << ", widest "
        << widest_row_span(app) << ")\n"
        << app.output();
    // The shell's event, not the page's own fallback.
    EXPECT_LT(Clock::now() - app.process().started(), 25s);
    EXPECT_FALSE(fs::exists(m_scratch.key_file())) << "a remote address launched an engine";
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
