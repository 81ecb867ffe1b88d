#pragma once

// The end-to-end harness: starts the real quorvane-desktop (and web servers and engines beside it) as
// separate processes and watches them from outside — X11 window state, files, process state, D-Bus.
// Nothing here reaches into the product.

#include <X11/Xlib.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gio/gio.h>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;

// The built application folder: quorvane-desktop, engine/node, engine/server/server.js, webkit-extensions/.
fs::path app_dir();
fs::path node_executable();
fs::path test_server_script();

// Polls `done` every `interval` until it holds or `timeout` passes; returns its last answer.
bool wait_until(const std::function<bool()>& done, Clock::duration timeout, Clock::duration interval = 50ms);

std::string read_file(const fs::path& path); // "" when it cannot be read
// When a file was last written, on the wall clock in milliseconds since the epoch (0 when it has no
// such time): the clock of whoever wrote it, for timing a shell or a server without the test's own
// polling delays in the measure.
std::int64_t written_at_ms(const fs::path& path);
// Now on the same clock.
std::int64_t wall_clock_ms();
void write_file(const fs::path& path, std::string_view content);
std::vector<nlohmann::json> read_json_lines(const fs::path& path); // unparsable lines are skipped

// A TCP port on `host` that nothing listens on right now.
int free_port(const std::string& host = "127.0.0.1");
// Whether something accepts connections on host:port.
bool port_open(const std::string& host, int port);

// One folder per test with the homes a desktop process looks at. Removed on destruction.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& root() const { return m_root; }
    fs::path home() const { return m_root / "home"; }
    fs::path config() const { return m_root / "config"; }
    fs::path data() const { return m_root / "data"; }
    fs::path cache() const { return m_root / "cache"; }
    fs::path runtime() const { return m_root / "runtime"; }
    fs::path tmp() const { return m_root / "tmp"; }
    fs::path downloads() const { return m_root / "downloads"; }

    // This process's environment with every home, XDG folder and TMPDIR moved into the scratch folder
    // and the product's and sample engine's own variables removed.
    Env environment() const;

    // Files the product writes.
    fs::path status_file() const { return tmp() / "quorvane-engine.log"; }
    fs::path key_file() const { return data() / "Quorvane" / "master.key"; }
    fs::path settings_file() const { return config() / "app.quorvane.desktop" / "quorvane.json"; }

private:
    fs::path m_root;
};

// A child process in its own process group, with standard output and error in files. Destruction
// kills the whole group (the process and anything it started there, such as an engine) and reaps it.
class Process {
public:
    Process(const fs::path& program, const std::vector<std::string>& args, const Env& env,
            const fs::path& working_dir, const fs::path& output_prefix);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return m_pid; }
    bool running(); // false once it has ended (and it is then reaped)
    void signal(int signo);
    // The exit status as waitpid reports it, or nothing if it is still running after `timeout`.
    std::optional<int> wait_exit(Clock::duration timeout);
    void kill_group();
    std::string output() const; // standard output and standard error, for failure messages
    Clock::time_point started() const { return m_started; }

private:
    int m_pid = -1;
    std::optional<int> m_status;
    fs::path m_stdout;
    fs::path m_stderr;
    Clock::time_point m_started;
};

// A command run to its end, its output kept in files of the folder `scratch`. exit_code is -1 when it did
// not end by itself within `timeout` (it is then killed) or was ended by a signal.
struct CommandOutcome {
    int exit_code = -1;
    std::string output; // standard output, then standard error
};
CommandOutcome run_command(const fs::path& program, const std::vector<std::string>& args, const Env& env,
                           const fs::path& scratch, Clock::duration timeout = 120s);

// Whether a process id names a live process (not a zombie).
bool process_alive(int pid);
// Whether the process maps a file whose path contains `name` (a library it has loaded, say).
bool maps_file(int pid, const std::string& name);
// The NUL-separated command line and environment of a live process.
std::vector<std::string> process_cmdline(int pid);
std::optional<std::string> process_env_var(int pid, std::string_view name);
// The live processes below `root` (children, their children, ...) whose name starts with `name`.
std::set<int> descendants_named(int root, std::string_view name);
// The live web content processes that the shell started, directly or through WebKit's sandbox (WebKit
// names them WebKitWebProcess, cut to the kernel's 15 characters).
inline std::set<int> web_processes(int shell_pid) {
    return descendants_named(shell_pid, "WebKitWebProces");
}

// Our view of the X display.
struct WindowInfo {
    ::Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false; // mapped (and all its ancestors mapped)
};

class Display {
public:
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    int screen_width() const;
    int screen_height() const;
    // Top-level windows titled "Quorvane" belonging to `pid` (any pid when 0).
    std::vector<WindowInfo> app_windows(int pid = 0);
    std::optional<WindowInfo> app_window(int pid);
    // Top-level windows that `pick` accepts.
    std::vector<WindowInfo> windows(const std::function<bool(::Window)>& pick);
    std::string title(::Window window);
    // The window's WM_CLASS: its instance name and its class name.
    std::optional<std::pair<std::string, std::string>> wm_class(::Window window);
    // The minimum size of the window's WM_NORMAL_HINTS, if it names one.
    std::optional<std::pair<int, int>> min_size(::Window window);
    // A close request, as a window manager sends it for the close button.
    void request_close(::Window window);
    ::Window input_focus();
    // A real pointer click (through XTEST, by xdotool), which pages count as a user gesture.
    void click(int x, int y);
    // The longest horizontal run of pixels matching `pick` (r, g, b) in any row of the window (the
    // topmost such row), in window coordinates; length 0 when there is none or the window cannot be read.
    struct Run {
        int x = 0, y = 0, length = 0;
    };
    Run longest_run(::Window window, const std::function<bool(int, int, int)>& pick);
    // How many pixels of the rectangle (window coordinates) `pick` accepts.
    int count_pixels(::Window window, int x, int y, int width, int height,
                     const std::function<bool(int, int, int)>& pick);
    // What the window shows, row by row as r, g, b bytes; nothing when it is not on screen.
    struct Picture {
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    };
    std::optional<Picture> picture(::Window window);
    // Keys typed through XTEST into the focused window, in xdotool's words ("ctrl+a", "Return").
    void type_text(const std::string& text);
    void press_key(const std::string& key);
    // Moves and resizes a window as a user (or a window manager) would, and gives a window the focus.
    void move_resize(::Window window, int x, int y, int width, int height);
    void focus(::Window window);
    // Turns the wheel `notches` up (negative: down) at x, y with Ctrl held.
    void ctrl_scroll(int x, int y, int notches);

private:
    // Calls `visit` (x, y, r, g, b) for every pixel of the window; false when it cannot be read.
    bool scan(::Window window, const std::function<void(int, int, int, int, int)>& visit);
    ::Display* m_display = nullptr;
};

// A web server of our own on loopback (tests/e2e/test_server.js): pages from a folder, a health
// endpoint, downloads, and a log of connections, requests and page reports.
class TestServer {
public:
    struct Options {
        std::vector<std::string> hosts{"127.0.0.1"};
        int port = 0; // 0: a free one
        bool healthy = true;
    };
    TestServer(const fs::path& folder, Options options);
    TestServer(const fs::path& folder) : TestServer(folder, Options{}) {}

    int port() const { return m_port; }
    std::string url(const std::string& host = "127.0.0.1") const;
    void add_page(const std::string& name, std::string_view html); // "index" is "/"
    // A script the pages load: "lib.js" is "/lib.js", "cases/a.js" is "/cases/a.js".
    void add_script(const std::string& name, std::string_view script);
    std::vector<nlohmann::json> log() const;
    int count(const std::string& kind, const std::string& path = "") const;
    // Page reports named `name` ("call:store.get", ...), oldest first.
    // Only reports of pages whose address contains `page` count, so that a page opened by somebody else
    // (another shell probing the same well-known port) cannot pass for ours.
    std::vector<nlohmann::json> reports(const std::string& name, const std::string& page = "") const;
    std::optional<nlohmann::json> wait_for_report(const std::string& name, Clock::duration timeout,
                                                  const std::string& page = "") const;
    bool wait_for_request(const std::string& path, Clock::duration timeout) const;

private:
    fs::path m_folder;
    int m_port;
    std::unique_ptr<Process> m_process;
};

// The sample engine run by hand (as if left from an earlier start), listening on 127.0.0.1.
class SampleEngine {
public:
    SampleEngine(const fs::path& folder, int port, const Env& extra = {});
    int pid() const { return m_process->pid(); }
    bool running() { return m_process->running(); }
    fs::path events_file() const { return m_folder / "events.jsonl"; }
    std::vector<nlohmann::json> events(const std::string& name) const;

private:
    fs::path m_folder;
    std::unique_ptr<Process> m_process;
};

// Variables that make an engine the app launches report to files of the test.
Env sample_engine_reporting(const fs::path& folder);
// Sample engine events named `name` in an events file.
std::vector<nlohmann::json> engine_events(const fs::path& events_file, const std::string& name);

// The application itself, started with the scratch folder's environment plus `extra`.
class App {
public:
    App(const Scratch& scratch, const Env& extra, const fs::path& executable = {},
        const std::vector<std::string>& args = {});
    Process& process() { return *m_process; }
    int pid() const { return m_process->pid(); }
    std::string output() const { return m_process->output(); }

private:
    std::unique_ptr<Process> m_process;
};

// The Secret Service item the product keeps the master key in.
std::optional<std::string> secret_service_master_key();
void clear_secret_service_master_key();

// A connection of the test's own to the session bus, apart from the process's shared one, that serves
// what is registered on it from a thread of its own: a peer such as a panel's watcher or a notification
// server. Closing it gives up its names, as such a peer does when it ends.
class BusPeer {
public:
    // `what` names the peer in the exception thrown when the bus cannot be reached.
    explicit BusPeer(const std::string& what);
    ~BusPeer();
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    GDBusConnection* connection() const { return m_connection; }
    // Serves the first interface of `xml` at `path` (call before start()).
    void serve_object(const char* path, const char* xml, const GDBusInterfaceVTable& vtable, gpointer data);
    // Hands matching signals to `callback` on the peer's thread (call before start()).
    void subscribe(const char* interface, const char* member, const char* path, GDBusSignalCallback callback,
                   gpointer data);
    // Starts serving, then asks for `name` without queueing; whether the peer owns it.
    bool start(const char* name);

private:
    GDBusConnection* m_connection = nullptr;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::vector<GDBusNodeInfo*> m_nodes;
    std::vector<guint> m_registrations;
    std::vector<guint> m_subscriptions;
    std::thread m_thread;
};

// A page that downloads report.pdf twice, from /broken-download/ (cut off midway: it fails) and two
// seconds later from /download/ (it lands), reporting "downloaded" for each quorvane:downloaded it hears.
inline constexpr std::string_view kTwoDownloadsPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script>
window.addEventListener('quorvane:downloaded', (event) => report('downloaded', event.detail));
function download(href) {
  const link = document.createElement('a');
  link.href = href;
  link.download = 'report.pdf';
  document.body.appendChild(link);
  link.click();
}
// A download that fails first: the page must not hear of it.
download('/broken-download/report.pdf');
setTimeout(() => download('/download/report.pdf'), 2000);
</script></body></html>)";

// A desktop notification server on the session bus that records what it is asked to show.
class NotificationServer {
public:
    struct Notification {
        std::string app_name, summary, body;
        std::string icon, desktop_entry;  // the app icon and the "desktop-entry" hint
        std::uint32_t id = 0;             // the id the server answered with
        std::vector<std::string> actions; // action ids and labels, in pairs
        std::uint32_t replaces = 0;       // the id it was asked to take the place of
        int urgency = -1;                 // the "urgency" hint, -1 without one
        bool suppress_sound = false, transient = false;
        std::string sound_name, image_path;
        int image_width = 0, image_height = 0; // of the "image-data" hint
    };
    // A server that reads bodies as markup announces "body-markup" among its capabilities.
    explicit NotificationServer(bool body_markup = false);
    ~NotificationServer();
    bool owned() const { return m_owned; }
    std::vector<Notification> received();
    // The user clicks the notification, as a server reports it: an activation token, then the
    // notification's default action.
    void click(std::uint32_t id);
    // The user chose the action `key` of notification `id`: the server's ActionInvoked signal.
    bool invoke_action(uint32_t id, const std::string& key);
    // The notification `id` went (1 expired, 2 dismissed by the user): NotificationClosed. A call of
    // CloseNotification is answered with it too (reason 3), as a server does.
    bool close(uint32_t id, uint32_t reason);
    // The ids CloseNotification was called with, oldest first.
    std::vector<std::uint32_t> closed();
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    bool m_owned = false;
};

// Only one shell can run per session bus, so tests that start one serialise themselves even when the
// test runner starts several at once.
class SessionLock {
public:
    SessionLock();
    ~SessionLock();

private:
    int m_fd = -1;
};

} // namespace qv::e2e
