#pragma once

// What every end-to-end test of the shell shares: one scratch folder of homes, the X display, the apps
// started (all ended when the test ends) and the servers beside them.

#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "harness.h"

namespace qv::e2e {

// Owns org.kde.StatusNotifierWatcher on the session bus, as a panel does: records the items that
// register (with the connection each came from), lists them in its property, and counts the
// NewToolTip signals it hears. Served on a thread of its own.
class Watcher {
public:
    Watcher() : m_peer("watcher") {
        static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
        m_peer.serve_object("/StatusNotifierWatcher",
                            R"(<node><interface name="org.kde.StatusNotifierWatcher">
            <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
            <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
            <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
            <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
            <property name="ProtocolVersion" type="i" access="read"/>
          </interface></node>)",
                            vtable, this);
        m_peer.subscribe(
            "org.kde.StatusNotifierItem", "NewToolTip", "/StatusNotifierItem",
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer p) {
                auto* self = static_cast<Watcher*>(p);
                std::lock_guard lock(self->m_mutex);
                ++self->m_tooltip_signals;
            },
            this);
        m_owned = m_peer.start("org.kde.StatusNotifierWatcher");
    }

    bool owned() const { return m_owned; }

    struct Item {
        std::string service, sender;
    };
    std::vector<Item> items() {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    std::optional<Item> wait_for_item(Clock::duration timeout, size_t count = 1) {
        std::optional<Item> item;
        wait_until(
            [&] {
                auto all = items();
                if (all.size() >= count)
                    item = all.back();
                return item.has_value();
            },
            timeout);
        return item;
    }
    // The services alone, in the order they registered.
    std::vector<std::string> services() {
        std::vector<std::string> names;
        for (const Item& item : items())
            names.push_back(item.service);
        return names;
    }
    int tooltip_signals() {
        std::lock_guard lock(m_mutex);
        return m_tooltip_signals;
    }

private:
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer p) {
        auto* self = static_cast<Watcher*>(p);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard lock(self->m_mutex);
            self->m_items.push_back({service, sender});
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer p) {
        auto* self = static_cast<Watcher*>(p);
        if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
            std::lock_guard lock(self->m_mutex);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            for (const auto& item : self->m_items)
                g_variant_builder_add(&b, "s", item.service.c_str());
            return g_variant_builder_end(&b);
        }
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        return g_variant_new_int32(0);
    }

    std::mutex m_mutex;
    std::vector<Item> m_items;
    int m_tooltip_signals = 0;
    bool m_owned = false;
    // Last, so that it stops serving before what its calls use goes.
    BusPeer m_peer;
};

class ShellTest : public ::testing::Test {
protected:
    // Starts the shell with the scratch environment plus `extra`.
    App& start_app(const Env& extra, const fs::path& executable = {},
                   const std::vector<std::string>& args = {}) {
        m_apps.push_back(std::make_unique<App>(m_scratch, extra, executable, args));
        return *m_apps.back();
    }

    // Where the sample engine that the shell launches reports what its page did, and the environment
    // that makes it do so for a shell on `address`.
    fs::path reports() const { return m_scratch.root() / "reports"; }
    fs::path events_file() const { return reports() / "engine-events.jsonl"; }
    Env reporting_env(const std::string& address) const {
        Env env = sample_engine_reporting(reports());
        env["QUORVANE_URL"] = address;
        fs::create_directories(reports());
        return env;
    }

    // A web server of our own in a fresh folder of the scratch area.
    TestServer& start_server(TestServer::Options options = {}) {
        const fs::path folder = m_scratch.root() / ("server-" + std::to_string(m_servers.size() + 1));
        m_servers.push_back(std::make_unique<TestServer>(folder, std::move(options)));
        return *m_servers.back();
    }

    // A mark of this test's run, for a page's address: the test server keeps the reports of a page
    // loaded with it apart from those of any other run.
    std::string run_mark() const { return "run=" + m_scratch.root().filename().string(); }
    // The data of the page's report `name` of this run; a failure (with the page's crash report, if it
    // sent one, and the shell's output) and an empty object when none comes in time.
    nlohmann::json wait_report(const TestServer& server, const std::string& name, App& app,
                               Clock::duration timeout = 40s) {
        auto report = server.wait_for_report(name, timeout, run_mark());
        if (!report) {
            auto crashed = server.reports("crashed", run_mark());
            ADD_FAILURE() << "the page did not report " << name << "\n"
                          << (crashed.empty() ? "" : crashed.front().dump()) << "\n"
                          << app.output();
            return nlohmann::json::object();
        }
        return (*report)["data"];
    }

    // The shell's window once it is on screen.
    WindowInfo wait_for_window(App& app, Clock::duration timeout = 40s) {
        std::optional<WindowInfo> window;
        const bool shown = wait_until(
            [&] {
                window = m_display.app_window(app.pid());
                return (window && window->viewable) || !app.process().running();
            },
            timeout, 100ms);
        if (!shown || !window || !window->viewable)
            ADD_FAILURE() << "the shell's window did not appear\n" << app.output();
        return window.value_or(WindowInfo{});
    }

    bool window_viewable(App& app) {
        auto window = m_display.app_window(app.pid());
        return window && window->viewable;
    }

    // The exit code, or -1 (with a failure) when the shell did not end normally in time.
    int wait_for_exit_code(App& app, Clock::duration timeout = 20s) {
        auto status = app.process().wait_exit(timeout);
        if (!status) {
            ADD_FAILURE() << "the shell did not end within the time\n" << app.output();
            return -1;
        }
        if (!WIFEXITED(*status)) {
            ADD_FAILURE() << "the shell was ended by signal "
                          << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0) << "\n"
                          << app.output();
            return -1;
        }
        return WEXITSTATUS(*status);
    }

    // Ends the shell as a logout would; it must end with code 0.
    void end_shell(App& app) {
        app.process().signal(SIGTERM);
        EXPECT_EQ(wait_for_exit_code(app), 0);
    }

    std::string status_file() const { return read_file(m_scratch.status_file()); }

    // The startup sequence has run to its end: the shell gives its window the keyboard focus only as
    // its last step, and without a window manager nothing else does.
    bool setup_finished(App& app) {
        auto window = m_display.app_window(app.pid());
        return window && window->viewable && m_display.input_focus() == window->id;
    }

    // The boot page's Connect button once the connect form shows: a band of blue gradient some 400
    // pixels wide, far wider than anything blue on the booting page (logo, status dot) or on an
    // engine's page. Its top row, in window coordinates.
    std::optional<Display::Run> connect_button(App& app) {
        auto window = m_display.app_window(app.pid());
        if (!window || !window->viewable)
            return std::nullopt;
        const auto run = m_display.longest_run(
            window->id, [](int r, int g, int b) { return b >= 200 && r <= 90 && g >= 100; });
        if (run.length < 350)
            return std::nullopt;
        return run;
    }
    bool boot_form_shown(App& app) { return connect_button(app).has_value(); }

    // The local engine's default port may be held for a while by a shell or engine of another session
    // on this machine; tests that need it wait their turn.
    static bool wait_for_free_port(int port) {
        return wait_until([&] { return !port_open("127.0.0.1", port); }, 45s, 250ms);
    }

    // A copy of the shell (executable, layers and web extension) in a folder of its own without the
    // engine beside it (or with the runtime only), so that every launch fails at once. Returns the
    // executable.
    fs::path shell_without_engine(const std::string& name, bool with_runtime = false) {
        const fs::path folder = m_scratch.root() / name;
        fs::create_directories(folder);
        fs::copy_file(app_dir() / "quorvane-desktop", folder / "quorvane-desktop");
        fs::copy(app_dir() / "lib", folder / "lib", fs::copy_options::recursive);
        fs::copy(app_dir() / "webkit-extensions", folder / "webkit-extensions", fs::copy_options::recursive);
        if (with_runtime) {
            fs::create_directories(folder / "engine");
            fs::create_symlink(fs::canonical(node_executable()), folder / "engine" / "node");
        }
        return folder / "quorvane-desktop";
    }

    // A desktop whose GTK theme is dark or light, as WebKit (and so the pages' prefers-color-scheme) and
    // the boot frame see it. Tests that read the boot page's pixels choose one.
    static Env gtk_theme(bool dark) { return {{"GTK_THEME", dark ? "Adwaita:dark" : "Adwaita"}}; }

    static std::string loopback_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

    // The desktop's default handler for http and https: a script that writes its argument to a file.
    void install_browser() {
        const fs::path script = m_scratch.root() / "browser.sh";
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + browser_log().string() + "'\n");
        ::chmod(script.c_str(), 0755);
        fs::create_directories(m_scratch.data() / "applications");
        write_file(m_scratch.data() / "applications" / "qv-e2e-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
        fs::create_directories(m_scratch.config());
        write_file(m_scratch.config() / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=qv-e2e-browser.desktop\n"
                   "x-scheme-handler/https=qv-e2e-browser.desktop\n");
    }
    fs::path browser_log() const { return m_scratch.root() / "browser-opened.txt"; }
    // The addresses the desktop's handler was asked to open, in order.
    std::vector<std::string> browser_opened() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(browser_log()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& app : m_apps)
                std::cerr << "shell pid " << app->pid() << " output:\n" << app->output() << "\n";
            for (const auto& server : m_servers) {
                std::cerr << "server on port " << server->port() << " saw:\n";
                for (const auto& entry : server->log())
                    std::cerr << "  " << entry.dump() << "\n";
            }
        }
        m_apps.clear();
    }

    SessionLock m_lock;
    Scratch m_scratch;
    Display m_display;
    std::vector<std::unique_ptr<TestServer>> m_servers;
    std::vector<std::unique_ptr<App>> m_apps; // declared last: ended first
};

} // namespace qv::e2e
