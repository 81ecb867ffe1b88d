// The startup sequence with real engines: one already answering, the shell's own (the sample engine in
// the app folder), a slow one, one the shell never sees healthy, missing engine files, and the address
// forms that decide whether an engine is launched at all.

#include <regex>
#include <set>
#include <signal.h>
#include <sys/stat.h>

#include "fixture.h"

namespace qv::e2e {
namespace {

constexpr int kDefaultEnginePort = 47831;

class Engine : public ShellTest {
protected:
    fs::path start_record_file() const { return reports() / "engine-start.json"; }

    // The engine's pid once the launch has written its outcome.
    int wait_for_spawned_engine(App& app) {
        static const std::regex spawned("spawned ok: pid=([0-9]+)");
        std::smatch match;
        std::string status;
        const bool spawned_ok = wait_until(
            [&] {
                status = status_file();
                return std::regex_match(status, match, spawned);
            },
            30s);
        if (!spawned_ok) {
            ADD_FAILURE() << "no engine was launched; status file: '" << status << "'\n" << app.output();
            return -1;
        }
        return std::stoi(match[1].str());
    }

    nlohmann::json wait_for_start_record() {
        nlohmann::json record;
        wait_until(
            [&] {
                record = nlohmann::json::parse(read_file(start_record_file()), nullptr, false);
                return record.is_object();
            },
            20s);
        return record;
    }

    bool engine_page_loaded(Clock::duration timeout) {
        return wait_until([&] { return !engine_events(events_file(), "page:loaded").empty(); }, timeout);
    }
};

TEST_F(Engine, AnsweringEngineIsShownNotLaunchedAndLeftRunning) {
    const int port = free_port();
    SampleEngine engine(m_scratch.root() / "own-engine", port);
    const std::string address = loopback_url(port);
    App& app = start_app({{"QUORVANE_URL", address}});

    ASSERT_TRUE(wait_until([&] { return !engine.events("page:loaded").empty(); }, 40s))
        << "the window was not navigated to the engine\n"
        << app.output();
    // The boot page stays at least 2.6 s for a local engine.
    EXPECT_GE(Clock::now() - app.process().started(), 2600ms);
    EXPECT_TRUE(engine.events("page:loaded").front()["detail"].value("bridge", false))
        << "the engine's page has no window.quorvane";

    // The first line is all: no launch wrote after it, and no key was needed.
    EXPECT_EQ(status_file(), "url=" + address + " local=true healthy=true\n");
    EXPECT_FALSE(fs::exists(m_scratch.key_file()));

    end_shell(app);
    EXPECT_TRUE(engine.running()) << "the shell stopped an engine it did not start";
    EXPECT_TRUE(port_open("127.0.0.1", port));
}

TEST_F(Engine, ColdStartLaunchesTheEngineByTheContractWithAKeptKey) {
    clear_secret_service_master_key();
    const int port = free_port();
    const std::string address = loopback_url(port);
    App& app = start_app(reporting_env(address));

    const int pid = wait_for_spawned_engine(app);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(status_file(), "spawned ok: pid=" + std::to_string(pid));
    const nlohmann::json record = wait_for_start_record();
    ASSERT_TRUE(record.is_object()) << "the engine wrote no start record\n" << app.output();

    const fs::path app_folder = fs::canonical(app_dir());
    EXPECT_EQ(process_cmdline(pid),
              (std::vector<std::string>{(app_folder / "engine" / "node").string(), "server.js"}));
    EXPECT_EQ(record.value("pid", 0), pid);
    EXPECT_EQ(record.value("cwd", ""), (app_folder / "engine" / "server").string());
    EXPECT_EQ(record["env"], (nlohmann::json{{"PORT", std::to_string(port)},
                                             {"HOSTNAME", "127.0.0.1"},
                                             {"NODE_ENV", "production"},
                                             {"QUORVANE_DESKTOP", "1"}}));
    EXPECT_EQ(record.value("masterKeySet", false), true);
    EXPECT_EQ(record.value("masterKeyLength", 0), 64);

    // The engine's output goes to the capture file in the temporary folder.
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file(m_scratch.tmp() / "quorvane-engine-stdout.log")
                       .find("listening on http://127.0.0.1:" + std::to_string(port)) != std::string::npos;
        },
        5s));

    // The key: in the key file (user-only), in the Secret Service, and in the engine's environment, the
    // same text everywhere. It is compared, never printed.
    ASSERT_TRUE(fs::exists(m_scratch.key_file()));
    struct stat info {};
    ASSERT_EQ(stat(m_scratch.key_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string file_key = read_file(m_scratch.key_file());
    while (!file_key.empty() && (file_key.back() == '\n' || file_key.back() == '\r'))
        file_key.pop_back();
    EXPECT_EQ(file_key.size(), 64u);
    const auto engine_key = process_env_var(pid, "QUORVANE_MASTER_KEY");
    ASSERT_TRUE(engine_key.has_value());
    EXPECT_TRUE(*engine_key == file_key) << "the engine got another key than the key file holds";
    const auto stored = secret_service_master_key();
    ASSERT_TRUE(stored.has_value()) << "the Secret Service holds no master key";
    EXPECT_TRUE(*stored == file_key) << "the Secret Service holds another key than the key file";

    ASSERT_TRUE(engine_page_loaded(30s)) << "the window was not navigated to the launched engine";

    end_shell(app);
    EXPECT_FALSE(process_alive(pid)) << "the engine the shell started outlived it";
    EXPECT_FALSE(port_open("127.0.0.1", port));

    // The next start finds the key again, and the launch empties the capture files.
    fs::remove(start_record_file());
    fs::remove(m_scratch.status_file());
    App& again = start_app(reporting_env(address));
    const int second_pid = wait_for_spawned_engine(again);
    ASSERT_GT(second_pid, 0);
    ASSERT_TRUE(wait_for_start_record().is_object());
    const auto second_key = process_env_var(second_pid, "QUORVANE_MASTER_KEY");
    ASSERT_TRUE(second_key.has_value());
    EXPECT_TRUE(*second_key == file_key) << "the second start handed the engine another key";
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file(m_scratch.tmp() / "quorvane-engine-stdout.log").find("listening") !=
                   std::string::npos;
        },
        5s));
    const std::string output = read_file(m_scratch.tmp() / "quorvane-engine-stdout.log");
    EXPECT_EQ(output.find("listening"), output.rfind("listening"))
        << "the capture file kept the last run's output";
    end_shell(again);
    EXPECT_FALSE(process_alive(second_pid));
}

// The shell's own process puts finished images on screen and keeps OpenGL out (Mesa's driver and LLVM
// are tens of MiB); the switches that keep it out reach no child, since the web process cannot paint
// without EGL. A list of EGL vendors the user chose is theirs: it reaches every child unchanged.
TEST_F(Engine, OpenGlStaysOutOfTheShellAndItsSwitchesReachNoChild) {
    const std::string mesa_vendor = "/usr/share/glvnd/egl_vendor.d/50_mesa.json";
    for (const std::optional<std::string>& user_vendors :
         {std::optional<std::string>(), std::optional(mesa_vendor)}) {
        SCOPED_TRACE(user_vendors ? "vendors chosen by the user" : "no choice of the user's");
        fs::remove_all(reports());
        fs::remove(m_scratch.status_file());
        Env env = reporting_env(loopback_url(free_port()));
        if (user_vendors)
            env["__EGL_VENDOR_LIBRARY_FILENAMES"] = *user_vendors;
        App& app = start_app(env);
        const int engine = wait_for_spawned_engine(app);
        ASSERT_GT(engine, 0);
        // The engine's page has loaded and called the shell: the web process paints.
        ASSERT_TRUE(engine_page_loaded(30s)) << app.output();

        std::set<int> children = web_processes(app.pid());
        ASSERT_FALSE(children.empty());
        for (int pid : descendants_named(app.pid(), "WebKitNetwork"))
            children.insert(pid);
        children.insert(engine);
        for (int pid : children) {
            SCOPED_TRACE(process_cmdline(pid).empty() ? std::string("?") : process_cmdline(pid)[0]);
            EXPECT_EQ(process_env_var(pid, "GDK_GL"), std::nullopt);
            EXPECT_EQ(process_env_var(pid, "__EGL_VENDOR_LIBRARY_FILENAMES"), user_vendors);
        }
        if (!user_vendors) {
            const std::string maps = read_file("/proc/" + std::to_string(app.pid()) + "/maps");
            for (const char* library : {"swrast_dri", "libLLVM", "libGLX_mesa", "libEGL_mesa"})
                EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded in the shell";
        }
        end_shell(app);
    }
}

TEST_F(Engine, SlowEngineIsShownAtTheFirstHealthyProbe) {
    const int port = free_port();
    Env env = reporting_env(loopback_url(port));
    env["SAMPLE_ENGINE_HEALTH_DELAY_MS"] = "5000";
    App& app = start_app(env);

    const int pid = wait_for_spawned_engine(app);
    ASSERT_GT(pid, 0);
    const nlohmann::json record = wait_for_start_record();
    ASSERT_TRUE(engine_page_loaded(30s)) << "the window was never navigated to the engine";
    // On the engine's own clock: from its start (the health delay counts from there) to its page's load.
    // A window navigated only at the end of the wait would come 20 s after the launch.
    const std::int64_t loaded_ms =
        engine_events(events_file(), "page:loaded").front().value("at", std::int64_t(0));
    const auto shown = std::chrono::milliseconds(loaded_ms - record.value("startedAt", std::int64_t(0)));
    EXPECT_GE(shown, 5s) << "the window was navigated before the engine was healthy";
    EXPECT_LE(shown, 15s) << "the window was navigated long after the engine became healthy";
    EXPECT_EQ(status_file(), "spawned ok: pid=" + std::to_string(pid));
    EXPECT_TRUE(wait_until([&] { return setup_finished(app); }, 10s));
    end_shell(app);
    EXPECT_FALSE(process_alive(pid));
}

// The engine's own page downloads a file: it lands in the download folder under its name and the page
// hears quorvane:downloaded with that name and path; quitting afterwards leaves no engine behind.
TEST_F(Engine, DownloadFromTheEnginePageReachesTheFolderAndThePage) {
    Env env = reporting_env(loopback_url(free_port()));
    env["SAMPLE_ENGINE_AUTO_DOWNLOAD"] = "1";
    App& app = start_app(env);

    const int pid = wait_for_spawned_engine(app);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return !engine_events(events_file(), "quorvane:downloaded").empty(); }, 40s))
        << "the engine's page heard of no download\n"
        << app.output();
    const fs::path path = m_scratch.downloads() / "report.pdf";
    EXPECT_EQ(engine_events(events_file(), "quorvane:downloaded").front()["detail"],
              (nlohmann::json{{"name", "report.pdf"}, {"path", path.string()}}));
    EXPECT_TRUE(read_file(path).starts_with("%PDF-")) << "no PDF at " << path;

    end_shell(app);
    EXPECT_FALSE(process_alive(pid)) << "the engine outlived the shell";
}

// An address that does not parse counts as the default address for the locality test and the launch,
// but every probe uses the text itself and fails: the shell launches the engine on the default port,
// waits the whole 20 s although that engine answers, and then tells the boot page the start failed.
TEST_F(Engine, UnparsableAddressWaitsTheWholeTimeAndGivesUp) {
    ASSERT_TRUE(wait_for_free_port(kDefaultEnginePort))
        << "port " << kDefaultEnginePort << " stays taken on this machine; this test needs it";
    App& app = start_app(reporting_env("http://[bad"));

    const int pid = wait_for_spawned_engine(app);
    ASSERT_GT(pid, 0);
    // The shell's own clock: it wrote the launch's outcome just before its wait began.
    const std::int64_t launched_ms = written_at_ms(m_scratch.status_file());
    const nlohmann::json record = wait_for_start_record();
    ASSERT_TRUE(record.is_object()) << "the engine wrote no start record\n" << app.output();
    EXPECT_EQ(record["env"].value("PORT", ""), std::to_string(kDefaultEnginePort));
    EXPECT_TRUE(wait_until([&] { return port_open("127.0.0.1", kDefaultEnginePort); }, 10s));

    // Through the wait the boot page keeps booting; the sequence ends (the window gets the focus) when
    // the 20 s are over.
    bool form_during_wait = false;
    ASSERT_TRUE(wait_until(
        [&] {
            if (setup_finished(app))
                return true;
            form_during_wait = form_during_wait || boot_form_shown(app);
            return false;
        },
        30s, 250ms))
        << "the startup sequence never ended";
    // Seen no earlier than it happened, so never shorter than the wait was.
    const auto waited = std::chrono::milliseconds(wall_clock_ms() - launched_ms);
    EXPECT_GE(waited, 20s) << "the health wait ended early";
    // The wait ends at its first probe after the deadline, and these probes return at once; what is left
    // is room for a busy machine.
    EXPECT_LE(waited, 30s) << "the health wait ran long";
    EXPECT_FALSE(form_during_wait) << "the boot page gave up while the shell was still waiting";
    // Then the connect form shows. That it is the shell's failure event and not the page's own 25 s
    // fallback is shown where the launch fails at once (MissingEngineFilesFailTheStartAtOnce).
    EXPECT_TRUE(wait_until([&] { return boot_form_shown(app); }, 10s, 100ms))
        << "the boot page did not show its connect form after the failed start";

    // Still on the boot page, although the engine answers by now.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(boot_form_shown(app)) << "the window left the boot page";
    EXPECT_EQ(status_file(), "spawned ok: pid=" + std::to_string(pid));
    EXPECT_TRUE(app.process().running());

    end_shell(app);
    EXPECT_FALSE(process_alive(pid)) << "the engine left waiting outlived the shell";
    EXPECT_FALSE(port_open("127.0.0.1", kDefaultEnginePort));
}

// However the shell ends, its engine does not outlive it, nor anything the engine started, even a
// process in a session of its own: killed outright, the engine and its helper go within the stop's
// grace time; quit the regular way, the engine is asked to stop and the processes it started end with
// it.
TEST_F(Engine, EngineAndItsProcessesEndWithTheShellWhicheverWayItEnds) {
    for (const char* child : {"1", "setsid"}) {
        for (const bool killed : {true, false}) {
            SCOPED_TRACE(std::string(killed ? "shell killed" : "shell ended") + ", helper " + child);
            fs::remove_all(reports());
            fs::remove(m_scratch.status_file());
            const int port = free_port();
            Env env = reporting_env(loopback_url(port));
            env["SAMPLE_ENGINE_CHILD"] = child;
            App& app = start_app(env);
            const int pid = wait_for_spawned_engine(app);
            ASSERT_GT(pid, 0);
            const nlohmann::json record = wait_for_start_record();
            ASSERT_TRUE(record.is_object()) << app.output();
            const int helper = record.value("childPid", 0);
            ASSERT_GT(helper, 0);
            ASSERT_TRUE(engine_page_loaded(30s)) << app.output();

            if (killed) {
                app.process().signal(SIGKILL);
                (void)app.process().wait_exit(10s);
                // The stop's grace time (3 s), and room for a busy machine.
                EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 6s))
                    << "the engine outlived the killed shell";
                EXPECT_TRUE(wait_until([&] { return !process_alive(helper); }, 6s))
                    << "the engine's own process outlived the killed shell";
                if (process_alive(helper))
                    ::kill(helper, SIGKILL); // so a failure here leaves nothing running after the test
            } else {
                end_shell(app);
                EXPECT_FALSE(process_alive(pid)) << "the engine outlived the shell";
                EXPECT_FALSE(process_alive(helper)) << "the engine's own process outlived the shell";
                // It was asked first, and stopped by itself.
                EXPECT_NE(read_file(m_scratch.tmp() / "quorvane-engine-stdout.log").find("SIGTERM, stopping"),
                          std::string::npos);
            }
            EXPECT_TRUE(wait_until([&] { return !port_open("127.0.0.1", port); }, 5s));
        }
    }
}

// The display goes away under the running shell (a logout, an X server or Wayland compositor that
// crashes): the shell stops the engine, asking it first, and ends with code 0. On Wayland GDK ends the
// process on the spot once it notices, which would leave the engine to be killed with the shell.
TEST_F(Engine, LosingTheDisplayStopsTheEngineFirst) {
    struct Case {
        const char* name;
        fs::path server;
        std::vector<std::string> args;
        fs::path socket; // there once the server accepts clients
        Env env;
        const char* message;
    };
    // A display number of this process's own, so that parallel runs do not meet.
    const std::string x_display = std::to_string(400 + ::getpid() % 500);
    const std::vector<Case> cases = {
        {"X server",
         "/usr/bin/Xvfb",
         {":" + x_display, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
         "/tmp/.X11-unix/X" + x_display,
         {{"DISPLAY", ":" + x_display}, {"GDK_BACKEND", "x11"}},
         "lost the connection to the X display"},
        {"Wayland compositor",
         "/usr/bin/weston",
         {"--backend=headless-backend.so", "--socket=qv-wayland", "--no-config"},
         m_scratch.runtime() / "qv-wayland",
         {{"WAYLAND_DISPLAY", "qv-wayland"}, {"GDK_BACKEND", "wayland"}},
         "lost the connection to the Wayland compositor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_scratch.status_file());
        fs::remove(m_scratch.tmp() / "quorvane-engine-stdout.log");
        fs::remove_all(reports());
        Process server(c.server, c.args, m_scratch.environment(), m_scratch.root(),
                       m_scratch.root() / fs::path(c.server).filename());
        ASSERT_TRUE(wait_until([&] { return fs::exists(c.socket); }, 20s)) << server.output();
        Env env = reporting_env(loopback_url(free_port()));
        for (const auto& [name, value] : c.env)
            env[name] = value;
        App& app = start_app(env);
        const int pid = wait_for_spawned_engine(app);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(engine_page_loaded(30s)) << app.output();

        // As at a logout; the server also takes its socket and lock away, so the number is free again.
        server.signal(SIGTERM);
        EXPECT_EQ(wait_for_exit_code(app), 0);
        EXPECT_FALSE(process_alive(pid)) << "the engine outlived the shell";
        EXPECT_NE(read_file(m_scratch.tmp() / "quorvane-engine-stdout.log").find("SIGTERM, stopping"),
                  std::string::npos)
            << "the engine was not asked to stop";
        EXPECT_NE(app.output().find(c.message), std::string::npos) << app.output();
        (void)server.wait_exit(10s);
    }
}

// Another user of a shared temporary folder plants a link, a FIFO and a file of its own at the names of
// the diagnostic files: the shell neither hangs nor writes to any of them, and the engine still starts.
TEST_F(Engine, PlantedDiagnosticFilesOfAnotherUserAreLeftAlone) {
    enum class Kind { Link, Fifo, NobodysFile };
    const std::vector<std::string> names{"quorvane-engine.log", "quorvane-engine-stdout.log",
                                         "quorvane-engine-stderr.log"};
    const std::vector<Kind> kinds{Kind::Fifo, Kind::NobodysFile, Kind::Link};
    constexpr uid_t kNobody = 65534;
    const std::string planted = "planted by nobody";
    // Each round puts each kind at another name.
    for (std::size_t round = 0; round < kinds.size(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path shared = m_scratch.root() / ("shared-" + std::to_string(round));
        fs::create_directories(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const fs::path victim = m_scratch.root() / ("victim-" + std::to_string(round));
        write_file(victim, planted);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const fs::path path = shared / names[i];
            switch (kinds[(i + round) % kinds.size()]) {
            case Kind::Link:
                fs::create_symlink(victim, path);
                ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
                break;
            case Kind::Fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
                ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
                break;
            case Kind::NobodysFile:
                write_file(path, planted);
                ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
                ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
                break;
            }
        }
        fs::remove_all(reports());
        Env env = reporting_env(loopback_url(free_port()));
        env["TMPDIR"] = shared.string();
        App& app = start_app(env);

        ASSERT_TRUE(engine_page_loaded(40s)) << "the engine was not started or not shown\n" << app.output();
        EXPECT_TRUE(wait_until([&] { return setup_finished(app); }, 10s));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const fs::path path = shared / names[i];
            switch (kinds[(i + round) % kinds.size()]) {
            case Kind::Link:
                EXPECT_TRUE(fs::is_symlink(path)) << path;
                break;
            case Kind::Fifo:
                EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path))) << path;
                break;
            case Kind::NobodysFile:
                EXPECT_EQ(read_file(path), planted) << path;
                break;
            }
        }
        EXPECT_EQ(read_file(victim), planted) << "written through a planted link";
        end_shell(app);
    }
}

// A server of another user (nobody) on the engine's own address answers the health probe: it is not
// taken for our engine. The status line says healthy=false, the boot page shows its connect form, and
// the window never loads a page of that server.
TEST_F(Engine, SquatterOfAnotherUserOnTheEnginePortIsNotTrusted) {
    ASSERT_TRUE(wait_for_free_port(kDefaultEnginePort))
        << "port " << kDefaultEnginePort << " stays taken on this machine; this test needs it";
    const std::string script = R"(
        require('http').createServer((req, res) => {
          console.log('request ' + req.url);
          res.writeHead(200, {'content-type': 'text/html'});
          res.end(req.url === '/api/health' ? '{"ok":true}' : '<title>Quorvane</title>squatter');
        }).listen(47831, '127.0.0.1', () => console.log('listening'));
    )";
    Process squatter(
        "/usr/bin/setpriv",
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", node_executable().string(), "-e", script},
        m_scratch.environment(), "/", m_scratch.root() / "squatter");
    ASSERT_TRUE(wait_until([&] { return squatter.output().find("listening") != std::string::npos; }, 15s))
        << squatter.output();

    // Our own folder where the capture file belongs ends the launch at once, before the engine would
    // fail to bind the taken port, so the status line stays in the file.
    fs::create_directories(m_scratch.tmp() / "quorvane-engine-stdout.log");
    App& app = start_app({});
    // The form may come only from the page's own 25 s fallback.
    ASSERT_TRUE(wait_until([&] { return boot_form_shown(app); }, 60s, 100ms))
        << "the boot page did not show its connect form; status file: '" << status_file() << "'\n"
        << squatter.output() << app.output();
    EXPECT_EQ(status_file(), "url=http://127.0.0.1:47831 local=true healthy=false\n");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(boot_form_shown(app)) << "the window left the boot page";
    const std::string seen = squatter.output();
    EXPECT_EQ(seen.find("request /\n"), std::string::npos) << "the squatter's page was loaded:\n" << seen;
    EXPECT_EQ(seen.find("request /api/health"), std::string::npos)
        << "the probe spoke to a server of another user:\n"
        << seen;
    end_shell(app);
}

// With the stock order of a hosts file that names ::1 first for localhost, an engine that listens on
// 127.0.0.1 only is found all the same. The shell runs in a mount namespace of its own where such a
// hosts file is in place; nothing outside the test sees it.
TEST_F(Engine, LocalhostFindsTheEngineBehindAnIpv6FirstAddress) {
    const fs::path hosts = m_scratch.root() / "hosts";
    write_file(hosts, "::1 localhost\n127.0.0.1 localhost\n");
    const fs::path wrapper = m_scratch.root() / "with-hosts.sh";
    // unshare and both shells replace themselves, so the pid the test sees is the shell's own.
    write_file(wrapper, "#!/bin/sh\nexec unshare --mount --propagation private /bin/sh -c "
                        "'mount --bind \"$0\" /etc/hosts && exec \"$1\"' \"" +
                            hosts.string() + "\" \"" + (app_dir() / "quorvane-desktop").string() + "\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);

    const int port = free_port();
    SampleEngine engine(m_scratch.root() / "own-engine", port);
    const std::string address = "http://localhost:" + std::to_string(port);
    App& app = start_app({{"QUORVANE_URL", address}}, wrapper);
    ASSERT_TRUE(wait_until([&] { return !engine.events("page:loaded").empty(); }, 40s))
        << "the window was not navigated to the engine\n"
        << app.output();
    EXPECT_EQ(status_file(), "url=" + address + " local=true healthy=true\n");
    EXPECT_FALSE(fs::exists(m_scratch.key_file())) << "an engine was launched although one answered";
    end_shell(app);
}

// Launches that fail at once: no wait, and the boot page hears of it right away.
TEST_F(Engine, MissingEngineFilesFailTheStartAtOnce) {
    struct Case {
        bool with_node;
        std::string expected_tail;
    };
    for (const Case& c : {Case{false, "node_exists=false server_exists=false"},
                          Case{true, "node_exists=true server_exists=false"}}) {
        SCOPED_TRACE(c.expected_tail);
        const fs::path shell =
            shell_without_engine(c.with_node ? "app-node-only" : "app-no-engine", c.with_node);
        const fs::path folder = shell.parent_path();
        fs::remove(m_scratch.status_file());

        const int port = free_port();
        App& app = start_app({{"QUORVANE_URL", loopback_url(port)}}, shell);
        ASSERT_TRUE(wait_until([&] { return setup_finished(app); }, 30s, 100ms))
            << "the startup sequence never ended";
        // No health wait: the sequence ended well within the 20 s it would have waited after the
        // launch attempt (timed by the shell's own writing of its outcome).
        EXPECT_LT(wall_clock_ms() - written_at_ms(m_scratch.status_file()), 15'000);
        EXPECT_EQ(status_file(),
                  "missing files: resource_dir=" + fs::canonical(folder).string() + " " + c.expected_tail);
        // The shell's failure event, not the page's own fallback, which cannot come before 25 s after
        // the shell started.
        EXPECT_TRUE(wait_until([&] { return boot_form_shown(app); }, 20s, 100ms))
            << "the boot page did not show its connect form after the failed launch";
        EXPECT_LT(Clock::now() - app.process().started(), 25s)
            << "the connect form came only from the page's own fallback";
        // No key is touched when nothing can be launched.
        EXPECT_FALSE(fs::exists(m_scratch.key_file()));
        end_shell(app);
    }
}

// Which addresses launch an engine, what the first status line says, and where the window goes.
struct AddressCase {
    const char* name;
    const char* address; // {port} stands for the port of our server
    std::vector<std::string> server_hosts;
    bool local;
    bool healthy;
    bool navigated; // else the window stays on the boot page
    bool launch;    // a launch was attempted (it obtains the master key first)
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class Address : public Engine, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(Address, DecidesLaunchStatusLineAndNavigation) {
    const AddressCase& c = GetParam();
    TestServer& server = start_server({.hosts = c.server_hosts});
    std::string address = c.address;
    if (auto at = address.find("{port}"); at != std::string::npos)
        address.replace(at, 6, std::to_string(server.port()));
    // A capture file that cannot be created stops a launch after the key has been obtained and before
    // anything is started, so the first status line stays in the file.
    fs::create_directories(m_scratch.tmp() / "quorvane-engine-stdout.log");

    App& app = start_app({{"QUORVANE_URL", address}});
    const WindowInfo window = wait_for_window(app);
    ASSERT_NE(window.id, 0u);

    if (c.navigated) {
        ASSERT_TRUE(wait_until([&] { return server.count("request", "/") > 0; }, 30s, 20ms))
            << "the window was not navigated to " << address;
        if (c.local) {
            EXPECT_GE(Clock::now() - app.process().started(), 2600ms) << "a local engine was shown too early";
        } else {
            // From the shell's status line (written as its start instant is taken) to the server's
            // receipt of the page's request, both on their own clocks: a local engine would be held
            // back for 2.6 s from that instant.
            std::int64_t requested_ms = 0;
            for (const auto& entry : server.log())
                if (entry.value("kind", "") == "request" && entry.value("path", "") == "/") {
                    requested_ms = entry.value("at", std::int64_t(0));
                    break;
                }
            EXPECT_LT(requested_ms - written_at_ms(m_scratch.status_file()), 2600)
                << "a remote server was not shown at once";
        }
    } else {
        ASSERT_TRUE(wait_until([&] { return setup_finished(app); }, 30s, 100ms))
            << "the startup sequence never ended";
        std::this_thread::sleep_for(1s);
        // Not even a connection: the probe never opens one for these, so any would be the window's.
        EXPECT_EQ(server.count("connection"), 0) << "the window left the boot page";
    }
    EXPECT_EQ(status_file(), "url=" + address + " local=" + (c.local ? "true" : "false") +
                                 " healthy=" + (c.healthy ? "true" : "false") + "\n");
    EXPECT_EQ(fs::exists(m_scratch.key_file()), c.launch)
        << (c.launch ? "no launch was attempted" : "a launch was attempted");
    end_shell(app);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Address,
    ::testing::Values(
        // Loopback, but not the local engine's host by the locality rule: shown at once, nothing launched.
        AddressCase{"NonLocalLoopback", "http://127.0.0.2:{port}", {"127.0.0.2"}, false, false, true, false},
        AddressCase{"Localhost", "http://localhost:{port}", {"127.0.0.1", "::1"}, true, true, true, false},
        // The URL parser writes 127.1 as 127.0.0.1 before the locality test.
        AddressCase{"ShortIpv4", "http://127.1:{port}", {"127.0.0.1"}, true, true, true, false},
        // The override is used exactly as read; the parser ignores the spaces around it.
        AddressCase{"SpacesAround", "  http://127.0.0.1:{port}  ", {"127.0.0.1"}, true, true, true, false},
        // Local, and probed at the literal inside the brackets.
        AddressCase{"Ipv6Loopback", "http://[::1]:{port}", {"::1"}, true, true, true, false},
        // Local, but the probe speaks only plain http.
        AddressCase{"HttpsLocal", "https://127.0.0.1:{port}", {"127.0.0.1"}, true, false, false, true},
        // Does not parse: the default address decides locality, the text the probes.
        AddressCase{"Unparsable", "http://[bad", {"127.0.0.1"}, true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::e2e
