/*
 * Runs programs in isolation for end-to-end tests and watches them from outside, through /proc, an
 * X display, log files and the session bus. A scratch folder supplies the environment, a process
 * wrapper starts a program in its own process group with its output sent to files, and the
 * servers, engine and app are built on that wrapper. Waiting is done by polling: a condition is
 * checked again and again until it holds or time runs out, mostly by rereading a log that a child
 * process appends to. Input goes in through xdotool, and pixels and window properties are read
 * back through Xlib. The bus side answers calls on a thread of its own, so what it records is
 * shared with the test under a mutex, and objects have to be registered before that thread is
 * started.
 */
#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::e2e {

fs::path app_dir() {
    return fs::path(QV_APP_DIR);
}
fs::path node_executable() {
    return app_dir() / "engine" / "node";
}
fs::path test_server_script() {
    return fs::path(QV_SOURCE_DIR) / "tests" / "e2e" / "test_server.js";
}

// The condition is tested before the deadline is looked at, so it runs at least once even with a
// zero timeout, and once more after the last sleep. It can therefore be called slightly after the
// deadline, and a slow condition stretches the wait by its own running time.
bool wait_until(const std::function<bool()>& done, Clock::duration timeout, Clock::duration interval) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

// A file that cannot be opened reads as empty, and the callers rely on that: process_alive takes
// an empty stat for a dead process, and a log that does not exist yet has no lines. Copying the
// stream buffer until its end also suits /proc files, which report a size of zero.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Existing content is replaced, not appended to. A file that could not be opened leaves the stream
// in a failed state, so the single check after the write covers opening as well.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Lines that do not parse are skipped instead of throwing. The logs are read while another process
// is still writing them, so the last line may be half there; the next poll reads the whole file
// again and picks it up complete.
std::vector<nlohmann::json> read_json_lines(const fs::path& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded())
            lines.push_back(std::move(parsed));
    }
    return lines;
}

namespace {

// Takes numeric addresses only; a name such as "localhost" makes inet_pton fail and the result
// false. A colon decides for IPv6, since an IPv4 address cannot contain one. The length is that of
// the chosen family's structure, which bind and connect expect, not that of the larger storage.
bool fill_address(const std::string& host, int port, sockaddr_storage& storage, socklen_t& length) {
    std::memset(&storage, 0, sizeof storage);
    if (host.find(':') != std::string::npos) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *address;
        return inet_pton(AF_INET6, host.c_str(), &address->sin6_addr) == 1;
    }
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *address;
    return inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1;
}

} // namespace

// Binding to port 0 lets the kernel choose an unused port, and getsockname then writes the chosen
// number back into the same storage. The socket is closed before returning, so the number is not
// reserved for the caller.
int free_port(const std::string& host) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!fill_address(host, 0, storage, length))
        throw std::runtime_error("not an address: " + host);
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot find a free port on " + host);
    }
    close(fd);
    // Both families keep the port in network byte order, so it is converted back for callers, who
    // put it into environment variables and URLs as plain decimal.
    return storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// Makes a real connection and drops it at once, so the listening program sees a client that
// connects and says nothing. A malformed address counts as closed rather than as an error.
bool port_open(const std::string& host, int port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!fill_address(host, port, storage, length))
        return false;
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    close(fd);
    return connected;
}

// --- Scratch ---------------------------------------------------------------------------------------

Scratch::Scratch() {
    const char* base = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over in favour of /tmp: the path ends up in the
    // environment of programs that run in other working directories, where a relative one would
    // point elsewhere.
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/qv-e2e-XXXXXX";
    // mkdtemp replaces the six X characters inside the string itself, so the pattern holds the
    // real folder name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch folder");
    m_root = pattern;
    for (const fs::path& dir : {home(), config(), data(), cache(), runtime(), tmp(), downloads()})
        fs::create_directories(dir);
    // The XDG runtime directory has to be accessible to its owner alone, and programs may refuse
    // one that is not. Replacing the mode sets exactly 0700, whatever the umask left.
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
}

// Uses the overload that reports through an error code, because an exception leaving a destructor
// would end the test run. Files that cannot be removed are left behind without a word.
Scratch::~Scratch() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

// Starts from the environment of the test run, so that things like DISPLAY and the session bus
// address carry over, then points the home and XDG folders into the scratch root. The overrides
// come after the copy because they must win over inherited values.
Env Scratch::environment() const {
    Env env;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string name(text.substr(0, equals));
        // Settings for the shell, the sample engine and the test server are not inherited, so a
        // variable left over in the developer's shell cannot change a test. A test that wants one
        // adds it afterwards, as App does with its extra variables.
        if (name.starts_with("QUORVANE_") || name.starts_with("SAMPLE_ENGINE_") || name.starts_with("TS_"))
            continue;
        env[name] = std::string(text.substr(equals + 1));
    }
    env["HOME"] = home();
    env["XDG_CONFIG_HOME"] = config();
    env["XDG_DATA_HOME"] = data();
    env["XDG_CACHE_HOME"] = cache();
    env["XDG_STATE_HOME"] = m_root / "state";
    env["XDG_RUNTIME_DIR"] = runtime();
    env["XDG_DOWNLOAD_DIR"] = downloads();
    env["TMPDIR"] = tmp();
    return env;
}

// --- Process ---------------------------------------------------------------------------------------

Process::Process(const fs::path& program, const std::vector<std::string>& args, const Env& env,
                 const fs::path& working_dir, const fs::path& output_prefix)
    : m_stdout(output_prefix.string() + ".stdout"), m_stderr(output_prefix.string() + ".stderr") {
    // File actions run in the child in the order they were added. The output files are opened
    // before the change of directory, so a relative output prefix is resolved against the caller's
    // directory and not against working_dir.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    // Blocked and ignored signals survive exec. Clearing the mask and restoring the default
    // actions keeps whatever the test runner has set from leaking into the child, where it could
    // make a SIGTERM go unnoticed.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Its own process group, so that whatever it starts can be ended with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // The pointer arrays refer to the characters inside these strings, so the strings must all be
    // in place before the first pointer is taken; a vector that grows later would move them and
    // leave the pointers dangling. Both arrays end with a null pointer, as exec requires.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child gets exactly the variables in env and inherits none from the test process, so a
    // caller that needs PATH has to supply it.
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    m_started = Clock::now();
    // posix_spawn returns the error number directly instead of setting errno, hence strerror on
    // rc. When this throws, the destructor does not run, so the actions and attributes are
    // released before the check.
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
}

Process::~Process() {
    kill_group();
}

// Polling also reaps: once waitpid hands over the exit status it is stored, and later calls answer
// from there without touching a pid the system may have given to another process. An error from
// waitpid counts as not running but leaves no status.
bool Process::running() {
    if (m_status)
        return false;
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_status = status;
        return false;
    }
    return done == 0;
}

// Reaches the leader only, not the rest of its group, and does nothing once the leader has been
// reaped, since its pid could by then belong to someone else.
void Process::signal(int signo) {
    if (!m_status)
        kill(m_pid, signo);
}

// Returns the raw wait status, not the exit code, so callers need WIFEXITED and WEXITSTATUS to
// tell an exit from a death by signal. It is empty when the time ran out; the process is then left
// running.
std::optional<int> Process::wait_exit(Clock::duration timeout) {
    wait_until([this] { return !running(); }, timeout, 20ms);
    return m_status;
}

void Process::kill_group() {
    // Without a child of its own there is nothing to end, and a group number of 0 would mean the
    // caller's own group and kill the test run.
    if (m_pid <= 0)
        return;
    // The group outlives its leader when the leader left children behind; end those too.
    killpg(m_pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is expected to be short. It removes the
    // zombie and records the status, after which running() and signal() know the process is gone.
    if (!m_status) {
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid)
            m_status = status;
    }
}

std::string Process::output() const {
    // Only the last 6000 bytes of each stream are kept, since the end is where a failure usually
    // shows. A text of 6500 bytes loses its first 500 and gets an ellipsis in front.
    auto tail = [](std::string text) {
        constexpr size_t kMax = 6000;
        return text.size() > kMax ? "…" + text.substr(text.size() - kMax) : text;
    };
    return "--- stdout ---\n" + tail(read_file(m_stdout)) + "\n--- stderr ---\n" + tail(read_file(m_stderr));
}

CommandOutcome run_command(const fs::path& program, const std::vector<std::string>& args, const Env& env,
                           const fs::path& scratch, Clock::duration timeout) {
    // The counter gives each command its own pair of output files in the scratch folder, so a
    // later run does not overwrite an earlier one. The first run writes command-1.stdout and
    // command-1.stderr, and the same number is used below to read them back.
    static int runs = 0;
    Process process(program, args, env, scratch, scratch / ("command-" + std::to_string(++runs)));
    const auto status = process.wait_exit(timeout);
    CommandOutcome outcome;
    outcome.output = read_file(scratch / ("command-" + std::to_string(runs) + ".stdout")) +
                     read_file(scratch / ("command-" + std::to_string(runs) + ".stderr"));
    // After a timeout or a death by signal the outcome keeps its initial exit code. A command
    // still running at this point is killed with its group when process goes out of scope.
    if (status && WIFEXITED(*status))
        outcome.exit_code = WEXITSTATUS(*status);
    return outcome;
}

// The maps file lists the files mapped into the process, so this tells whether a library or data
// file is loaded right now. The name may match any part of a path, and a process that is gone or
// unreadable gives false.
bool maps_file(int pid, const std::string& name) {
    return read_file("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

bool process_alive(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last closing one is the only reliable mark. The state letter follows after one space: in "42
    // (a b) S 1" the parenthesis is at index 7 and the S at index 9.
    const auto close_paren = stat.rfind(')');
    if (stat.empty() || close_paren == std::string::npos || close_paren + 2 >= stat.size())
        return false;
    const char state = stat[close_paren + 2];
    // A zombie still has its /proc entry but no longer runs anything, so it counts as dead here,
    // even if its parent has not reaped it yet.
    return state != 'Z' && state != 'X';
}

namespace {

// Each part is ended by a NUL, as the kernel writes command lines and environments, so "a\0b\0"
// gives "a" and "b". Empty parts are kept, which preserves empty arguments; text after the last
// NUL is dropped.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\0') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

} // namespace

std::vector<std::string> process_cmdline(int pid) {
    return split_nul(read_file("/proc/" + std::to_string(pid) + "/cmdline"));
}

// Reads the environment the process was started with; variables it sets for itself later do not
// normally show here. The equals sign belongs to the prefix so that asking for TS_PORT does not
// match a variable that merely begins that way. An empty value comes back as an empty string, a
// missing variable as nullopt.
std::optional<std::string> process_env_var(int pid, std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    for (const auto& entry : split_nul(read_file("/proc/" + std::to_string(pid) + "/environ")))
        if (entry.starts_with(prefix))
            return entry.substr(prefix.size());
    return std::nullopt;
}

namespace {

// The parent of a live process; 0 when it is gone or a zombie.
int parent_of(int pid, std::string* name = nullptr) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return 0;
    int parent = 0;
    char state = 0;
    // Scanning starts after the last closing parenthesis, so a command name with spaces cannot
    // shift the fields. Both the state and the parent must be read, otherwise the process is
    // treated as gone.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z')
        return 0;
    if (name)
        *name = stat.substr(open + 1, close - open - 1);
    return parent;
}

} // namespace

// Walks /proc once and, for each process whose command name begins with the given name, climbs
// from parent to parent until it meets root. The root process itself is not included. The kernel
// cuts command names to 15 characters, so a longer name would match nothing.
std::set<int> descendants_named(int root, std::string_view name) {
    std::set<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int pid = std::stoi(pid_text);
        std::string command;
        int parent = parent_of(pid, &command);
        if (!command.starts_with(name))
            continue;
        // The climb stops at 1 or 0: init is the top of the tree, and 0 is what parent_of gives
        // for an ancestor that vanished during the walk. A process orphaned and handed to init is
        // therefore no longer found under root.
        while (parent > 1 && parent != root)
            parent = parent_of(parent);
        if (parent == root)
            found.insert(pid);
    }
    return found;
}

// --- Display ---------------------------------------------------------------------------------------

namespace {

// Windows come and go under our feet; a request about one that has just gone is not an error here.
int ignore_x_errors(::Display*, XErrorEvent*) {
    return 0;
}

// Reads one item at most and accepts it only when it is a single 32-bit CARDINAL. Xlib delivers
// format 32 data as an array of long, which is 8 bytes on 64-bit systems, so the value must be
// read as a long and not as a 32-bit integer.
std::optional<long> cardinal_property(::Display* display, ::Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<long> value;
    if (type == XA_CARDINAL && format == 32 && count == 1)
        value = *reinterpret_cast<long*>(data);
    XFree(data);
    return value;
}

} // namespace

Display::Display() {
    // Xlib's default handler ends the process on a protocol error. The handler is global to the
    // process, so it applies to every X connection in the test run, and failures have to be
    // noticed from the return values of the calls.
    XSetErrorHandler(ignore_x_errors);
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        throw std::runtime_error("cannot open the X display (run the tests under scripts/with-session.sh)");
}

Display::~Display() {
    if (m_display)
        XCloseDisplay(m_display);
}

int Display::screen_width() const {
    return DisplayWidth(m_display, DefaultScreen(m_display));
}
int Display::screen_height() const {
    return DisplayHeight(m_display, DefaultScreen(m_display));
}

// Prefers the UTF-8 title and falls back to the older WM_NAME, so a window that sets only one of
// them is still recognised. The request covers 1024 units of four bytes, so at most 4096 bytes of
// a title are read.
std::string Display::title(::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom net_wm_name = XInternAtom(m_display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    if (XGetWindowProperty(m_display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        std::string text(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (type == utf8)
            return text;
    }
    char* name = nullptr;
    if (XFetchName(m_display, window, &name) && name) {
        std::string text(name);
        XFree(name);
        return text;
    }
    return {};
}

// A pid of 0 accepts the windows of any process. With a real pid, a window that lacks _NET_WM_PID
// is left out, because an empty optional never equals a number.
std::vector<WindowInfo> Display::app_windows(int pid) {
    return windows([&](::Window window) {
        return title(window) == "Quorvane" &&
               (pid == 0 || cardinal_property(m_display, window, "_NET_WM_PID") == pid);
    });
}

// Looks at the direct children of the root window only. Without a window manager to wrap them in
// frames, application windows are found there, and their x and y are screen coordinates that can
// be added to a click position.
std::vector<WindowInfo> Display::windows(const std::function<bool(::Window)>& pick) {
    std::vector<WindowInfo> found;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // Waits until the server has handled what this connection sent before, so the list reflects
    // those requests.
    XSync(m_display, False);
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        const ::Window window = children[i];
        if (!pick(window))
            continue;
        XWindowAttributes attributes{};
        // Input-only windows draw nothing and are helpers of toolkits, so they are dropped. A
        // window destroyed since the query fails here and is dropped too.
        if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.c_class != InputOutput)
            continue;
        found.push_back(WindowInfo{window, attributes.x, attributes.y, attributes.width, attributes.height,
                                   attributes.map_state == IsViewable});
    }
    if (children)
        XFree(children);
    return found;
}

std::optional<WindowInfo> Display::app_window(int pid) {
    auto windows = app_windows(pid);
    if (windows.empty())
        return std::nullopt;
    // XQueryTree lists children from the bottom of the stack to the top, so with several matches
    // this is the lowest one.
    return windows.front();
}

std::optional<std::pair<std::string, std::string>> Display::wm_class(::Window window) {
    XClassHint hint{};
    if (!XGetClassHint(m_display, window, &hint))
        return std::nullopt;
    std::pair<std::string, std::string> result{hint.res_name ? hint.res_name : "",
                                               hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

std::optional<std::pair<int, int>> Display::min_size(::Window window) {
    XSizeHints hints{};
    long supplied = 0;
    // The hints may be present without a minimum size; the flag tells whether the two numbers were
    // really set, otherwise they would read as 0 by 0.
    if (!XGetWMNormalHints(m_display, window, &hints, &supplied) || !(hints.flags & PMinSize))
        return std::nullopt;
    return std::pair{hints.min_width, hints.min_height};
}

// Sends the message a window manager sends when the user presses the close button, so the
// application goes through its own closing steps instead of losing its connection. The call
// returns at once; the flush matters because no reply is read that would push the event out.
void Display::request_close(::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
}

::Window Display::input_focus() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus;
}

// Visits pixels row by row from the top left, an order longest_run depends on. Returns false
// without a visit when the window is not viewable or the image cannot be fetched, for instance
// when part of the window lies off the screen.
bool Display::scan(::Window window, const std::function<void(int, int, int, int, int)>& visit) {
    XWindowAttributes attributes{};
    XSync(m_display, False);
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage* image =
        XGetImage(m_display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    // Moves the mask down to bit 0, then applies the same shift to the pixel. With a red mask of
    // 0xff0000 the shift is 16 and the mask becomes 0xff, so pixel 0xff8000 gives red 255. Values
    // are not scaled, so 0 to 255 holds for masks of eight bits.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<int>((pixel >> shift) & mask);
    };
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            visit(x, y, channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                  channel(pixel, image->blue_mask));
        }
    XDestroyImage(image);
    return true;
}

// Finds the longest horizontal stretch of picked pixels. A run is cut at column 0 so that it does
// not continue from the end of the row above. With picks at x 3, 4 and 5 the run is 3 when x is 5,
// and the start is 5 - 3 + 1 = 3. Of equally long runs the first one stays.
Display::Run Display::longest_run(::Window window, const std::function<bool(int, int, int)>& pick) {
    Run longest;
    int run = 0;
    scan(window, [&](int x, int y, int r, int g, int b) {
        if (x == 0 || !pick(r, g, b))
            run = 0;
        if (!pick(r, g, b))
            return;
        if (++run > longest.length)
            longest = Run{x - run + 1, y, run};
    });
    return longest;
}

// The rectangle is relative to the window and excludes its far edges: x0 0 with width 1280 covers
// columns 0 to 1279. Parts outside the window add nothing, and a window that cannot be read also
// gives 0, so a result of 0 alone does not prove it was visible.
int Display::count_pixels(::Window window, int x0, int y0, int width, int height,
                          const std::function<bool(int, int, int)>& pick) {
    int count = 0;
    scan(window, [&](int x, int y, int r, int g, int b) {
        if (x >= x0 && x < x0 + width && y >= y0 && y < y0 + height && pick(r, g, b))
            ++count;
    });
    return count;
}

std::optional<Display::Picture> Display::picture(::Window window) {
    XWindowAttributes attributes{};
    XSync(m_display, False);
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    // The buffer is sized from the attributes read here, while scan asks for them again. The
    // window can change size in between, so the visitor checks its bounds before writing; pixels
    // the second image does not cover stay black.
    Picture picture{attributes.width, attributes.height, {}};
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    const bool read = scan(window, [&](int x, int y, int r, int g, int b) {
        if (x < picture.width && y < picture.height) {
            // Three bytes per pixel, rows packed without padding: in a picture 900 wide, pixel (2,
            // 1) starts at (900 + 2) * 3 = 2706.
            unsigned char* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
            p[0] = static_cast<unsigned char>(r);
            p[1] = static_cast<unsigned char>(g);
            p[2] = static_cast<unsigned char>(b);
        }
    });
    if (!read)
        return std::nullopt;
    return picture;
}

namespace {

void run_xdotool(const std::vector<std::string>& args) {
    std::string command = "xdotool";
    for (const auto& arg : args) {
        // Single quotes keep the shell from reading anything in the text.
        std::string quoted = "'";
        // Inside single quotes the shell treats only the quote itself as special. It is written by
        // closing the quotes, adding an escaped quote and opening them again, so it's becomes
        // 'it'\''s'.
        for (char c : arg)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " " + quoted + "'";
    }
    // The call blocks until xdotool ends, so input has been sent by the time the caller goes on,
    // though the application may not have handled it yet. That is why tests poll for the effect.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("xdotool failed: " + command);
}

} // namespace

// Coordinates are those of the screen, not of a window; callers add the window's x and y. The
// pointer stays where it clicked.
void Display::click(int x, int y) {
    run_xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

void Display::type_text(const std::string& text) {
    run_xdotool({"type", "--delay", "30", text});
}
void Display::press_key(const std::string& key) {
    run_xdotool({"key", key});
}
// The sync option makes xdotool wait until the window has really moved before the resize is sent,
// and until it has the new size before returning.
void Display::move_resize(::Window window, int x, int y, int width, int height) {
    const std::string id = std::to_string(window);
    run_xdotool({"windowmove", "--sync", id, std::to_string(x), std::to_string(y)});
    run_xdotool({"windowsize", "--sync", id, std::to_string(width), std::to_string(height)});
}
// X reports wheel steps as button clicks, 4 for up and 5 for down. Ctrl is held across all of
// them, so -2 means two clicks of button 5 between one key press and its release. The sign gives
// only the direction.
void Display::ctrl_scroll(int x, int y, int notches) {
    // The pointer comes to rest first: a wheel step sent with its arrival in a new window was lost.
    run_xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "keydown", "ctrl",
                 "click", "--repeat", std::to_string(std::abs(notches)), "--delay", "100",
                 notches > 0 ? "4" : "5", "keyup", "ctrl"});
}
// Sets the X input focus directly, which works without a window manager; activating a window would
// need one to carry out the request.
void Display::focus(::Window window) {
    run_xdotool({"windowfocus", "--sync", std::to_string(window)});
}

// --- Web servers and engines -----------------------------------------------------------------------

TestServer::TestServer(const fs::path& folder, Options options) : m_folder(folder) {
    fs::create_directories(m_folder / "pages");
    // At least one host is required. A port chosen here is known to be free on the first host
    // only, yet the server is told to use it on all of them.
    m_port = options.port ? options.port : free_port(options.hosts.front());
    std::string hosts;
    for (const auto& host : options.hosts)
        hosts += (hosts.empty() ? "" : ",") + host;
    Env env{{"TS_HOSTS", hosts},
            {"TS_PORT", std::to_string(m_port)},
            {"TS_ROOT", (m_folder / "pages").string()},
            {"TS_LOG", (m_folder / "server.log").string()},
            {"TS_HEALTH", options.healthy ? "ok" : "none"},
            {"PATH", "/usr/bin:/bin"}};
    m_process =
        std::make_unique<Process>(node_executable(), std::vector<std::string>{test_server_script().string()},
                                  env, m_folder, m_folder / "server");
    // The server counts as ready when its log holds one "listening" entry for each host. The
    // condition also ends when the process dies, so a failed start is reported at once with its
    // output instead of after ten seconds; the check below tells the two cases apart.
    const bool listening = wait_until(
        [&] { return count("listening") == static_cast<int>(options.hosts.size()) || !m_process->running(); },
        10s);
    if (!listening || !m_process->running())
        throw std::runtime_error("the test server did not start on " + hosts + ":" + std::to_string(m_port) +
                                 "\n" + m_process->output());
}

std::string TestServer::url(const std::string& host) const {
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(m_port);
}

// Writes straight into the folder the server was given as its root, so pages can be added or
// replaced while it runs. The extension is appended here, whereas add_script takes the complete
// file name.
void TestServer::add_page(const std::string& name, std::string_view html) {
    write_file(m_folder / "pages" / (name + ".html"), html);
}

void TestServer::add_script(const std::string& name, std::string_view script) {
    write_file(m_folder / "pages" / name, script);
}

std::vector<nlohmann::json> TestServer::log() const {
    return read_json_lines(m_folder / "server.log");
}

int TestServer::count(const std::string& kind, const std::string& path) const {
    int n = 0;
    for (const auto& entry : log())
        if (entry.value("kind", "") == kind && (path.empty() || entry.value("path", "") == path))
            ++n;
    return n;
}

// Returns the matching reports in the order they were logged. The page argument may match any part
// of the reported page, and an empty one matches them all. Nothing is consumed by reading, so a
// test that wants a new report compares the number before and after, as start_on does.
std::vector<nlohmann::json> TestServer::reports(const std::string& name, const std::string& page) const {
    std::vector<nlohmann::json> found;
    for (const auto& entry : log())
        if (entry.value("kind", "") == "report" && entry["report"].is_object() &&
            entry["report"].value("name", "") == name &&
            entry["report"].value("page", "").find(page) != std::string::npos)
            found.push_back(entry["report"]);
    return found;
}

// Gives the first matching report in the whole log, including one that arrived before the call.
// When the same name is reported repeatedly, this does not wait for the next one.
std::optional<nlohmann::json> TestServer::wait_for_report(const std::string& name, Clock::duration timeout,
                                                          const std::string& page) const {
    std::optional<nlohmann::json> found;
    wait_until(
        [&] {
            auto all = reports(name, page);
            if (!all.empty())
                found = all.front();
            return found.has_value();
        },
        timeout);
    return found;
}

bool TestServer::wait_for_request(const std::string& path, Clock::duration timeout) const {
    return wait_until([&] { return count("request", path) > 0; }, timeout);
}

// Scratch::environment drops inherited variables with this prefix, so these have to be added to an
// environment after it was made.
Env sample_engine_reporting(const fs::path& folder) {
    return {{"SAMPLE_ENGINE_EVENTS_FILE", (folder / "engine-events.jsonl").string()},
            {"SAMPLE_ENGINE_START_RECORD", (folder / "engine-start.json").string()}};
}

std::int64_t written_at_ms(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // The seconds are widened before the multiplication so that it cannot overflow. Nanoseconds
    // are cut to whole milliseconds: 2 s and 345678901 ns give 2345. The result counts from the
    // Unix epoch, like wall_clock_ms, so the two can be compared; 0 stands for a file that is not
    // there.
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<nlohmann::json> engine_events(const fs::path& events_file, const std::string& name) {
    std::vector<nlohmann::json> found;
    for (auto& event : read_json_lines(events_file))
        if (event.value("name", "") == name)
            found.push_back(event);
    return found;
}

SampleEngine::SampleEngine(const fs::path& folder, int port, const Env& extra) : m_folder(folder) {
    fs::create_directories(m_folder);
    Env env{{"PORT", std::to_string(port)},
            {"HOSTNAME", "127.0.0.1"},
            {"SAMPLE_ENGINE_EVENTS_FILE", events_file().string()},
            {"PATH", "/usr/bin:/bin"}};
    // Entries in extra replace the defaults above. PORT and SAMPLE_ENGINE_EVENTS_FILE should keep
    // their values, because the wait below polls the given port and events() reads the file in
    // this folder.
    for (const auto& [name, value] : extra)
        env[name] = value;
    const fs::path server_dir = app_dir() / "engine" / "server";
    m_process = std::make_unique<Process>(node_executable(), std::vector<std::string>{"server.js"}, env,
                                          server_dir, m_folder / "engine");
    // An open port alone is not enough, since another program could be listening there while the
    // engine has already exited; the process must still be running as well.
    if (!wait_until([&] { return port_open("127.0.0.1", port) || !m_process->running(); }, 10s) ||
        !m_process->running())
        throw std::runtime_error("the sample engine did not start on port " + std::to_string(port) + "\n" +
                                 m_process->output());
}

std::vector<nlohmann::json> SampleEngine::events(const std::string& name) const {
    return engine_events(events_file(), name);
}

// Returns as soon as the program has been spawned; waiting for its window or for it to finish
// starting is up to the caller. The variables in extra win over those of the scratch environment.
App::App(const Scratch& scratch, const Env& extra, const fs::path& executable,
         const std::vector<std::string>& args) {
    // Numbers the starts across the test run, so two apps in one scratch folder, such as a first
    // start and a restart, keep separate output files.
    static int started = 0;
    Env env = scratch.environment();
    for (const auto& [name, value] : extra)
        env[name] = value;
    const fs::path program = executable.empty() ? app_dir() / "quorvane-desktop" : executable;
    m_process = std::make_unique<Process>(program, args, env, scratch.root(),
                                          scratch.root() / ("app-" + std::to_string(++started)));
}

// --- Secret Service --------------------------------------------------------------------------------

namespace {

// Matches the item by its two attributes only, whichever program stored it.
const SecretSchema* master_key_schema() {
    // Built once and kept for the life of the process, since callers hold only a pointer to it.
    // The entry with a null name ends the attribute list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quorvane.e2e.MasterKey";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

} // namespace

std::optional<std::string> secret_service_master_key() {
    GError* error = nullptr;
    // The attributes follow as name and value pairs, closed by a null pointer. No secret without
    // an error means that no such item exists, which is reported as nullopt; a failing service
    // throws instead, so the two cannot be confused.
    gchar* secret = secret_password_lookup_sync(master_key_schema(), nullptr, &error, "service", "quorvane",
                                                "username", "master-key", nullptr);
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("Secret Service lookup failed: " + message);
    }
    if (!secret)
        return std::nullopt;
    // The secret is copied before it is released, and has to be released with libsecret's own
    // function because it may live in that library's protected memory.
    std::string value(secret);
    secret_password_free(secret);
    return value;
}

void clear_secret_service_master_key() {
    GError* error = nullptr;
    // Having nothing to delete is not an error, so a test can call this to get a clean start
    // whether or not a key was stored.
    secret_password_clear_sync(master_key_schema(), nullptr, &error, "service", "quorvane", "username",
                               "master-key", nullptr);
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("Secret Service clear failed: " + message);
    }
}

// --- Notification server ---------------------------------------------------------------------------

struct NotificationServer::Impl {
    // Guards the two lists and the id counter: bus calls change them on the peer's thread while
    // the test reads them from its own.
    std::mutex mutex;
    std::vector<Notification> received;
    std::vector<std::uint32_t> closed;
    // Ids start at 1 because 0 in a Notify call means that nothing is being replaced.
    guint32 next_id = 1;
    bool body_markup = false;
    // Last, so that it stops serving before what its calls use goes.
    std::optional<BusPeer> peer;
};

namespace {

// GDBus checks incoming calls against these signatures, so the handler can read arguments by
// position without testing their types. A change to the order or types here needs the same change
// in the handler's child indexes.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

void on_notifications_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<NotificationServer::Impl*>(data);
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        g_variant_get_child(parameters, 0, "&s", &app_name);
        g_variant_get_child(parameters, 1, "u", &replaces);
        g_variant_get_child(parameters, 2, "&s", &icon);
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        // The strings looked up with "&s" point into this variant and are not copies. It must stay
        // referenced until they have been stored in the notification, which is why it is released
        // only near the end.
        GVariant* hints = g_variant_get_child_value(parameters, 6);
        const gchar* desktop_entry = nullptr;
        if (!g_variant_lookup(hints, "desktop-entry", "&s", &desktop_entry))
            desktop_entry = "";
        std::vector<std::string> actions;
        GVariant* action_list = g_variant_get_child_value(parameters, 5);
        // The list is flat and alternates an action's key with its label, so one action adds two
        // entries to the vector.
        for (gsize i = 0; i < g_variant_n_children(action_list); ++i) {
            const gchar* action = nullptr;
            g_variant_get_child(action_list, i, "&s", &action);
            actions.emplace_back(action);
        }
        g_variant_unref(action_list);
        NotificationServer::Notification shown;
        shown.app_name = app_name;
        shown.summary = summary;
        shown.body = body;
        shown.icon = icon;
        shown.desktop_entry = desktop_entry;
        shown.actions = std::move(actions);
        shown.replaces = replaces;
        guchar urgency = 0;
        if (g_variant_lookup(hints, "urgency", "y", &urgency))
            shown.urgency = urgency;
        gboolean flag = FALSE;
        // A lookup that finds no entry, or one of another type, leaves the flag untouched, so its
        // result has to be tested first; a missing hint then counts as false.
        shown.suppress_sound = g_variant_lookup(hints, "suppress-sound", "b", &flag) && flag;
        shown.transient = g_variant_lookup(hints, "transient", "b", &flag) && flag;
        const gchar* text = nullptr;
        if (g_variant_lookup(hints, "sound-name", "&s", &text))
            shown.sound_name = text;
        if (g_variant_lookup(hints, "image-path", "&s", &text))
            shown.image_path = text;
        // The tuple holds a whole raw picture, and only its first two numbers, the width and the
        // height, are kept.
        if (GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"))) {
            g_variant_get_child(image, 0, "i", &shown.image_width);
            g_variant_get_child(image, 1, "i", &shown.image_height);
            g_variant_unref(image);
        }
        guint32 id = 0;
        {
            // A replacement is appended as a further entry with the same id, so the list is a
            // history of calls. If the first call got id 1, one that replaces 1 gets 1 again and
            // the list holds two entries; one that replaces an unknown 7 gets the next new id, 2.
            std::lock_guard lock(impl->mutex);
            // One it still shows keeps its id when it is replaced.
            const bool known =
                std::ranges::any_of(impl->received, [&](const NotificationServer::Notification& n) {
                    return replaces != 0 && n.id == replaces;
                });
            id = known ? replaces : impl->next_id++;
            shown.id = id;
            impl->received.push_back(std::move(shown));
        }
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        // The array is read up to its first null, so without body_markup it ends after "actions",
        // and with it the last element is the end mark.
        const gchar* capabilities[] = {"body", "actions", impl->body_markup ? "body-markup" : nullptr,
                                       nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        {
            std::lock_guard lock(impl->mutex);
            impl->closed.push_back(id);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Follows the reply with the signal that tells clients the notification is gone. Reason 3
        // is the one the notification specification gives for a close by this very call. The lock
        // has been released by then, so no bus traffic happens while it is held.
        g_dbus_connection_emit_signal(g_dbus_method_invocation_get_connection(invocation), nullptr,
                                      "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "qv-e2e", "quorvane", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

} // namespace

BusPeer::BusPeer(const std::string& what) {
    GError* error = nullptr;
    // Opens a private connection instead of the shared session one, so each peer has its own
    // unique bus name, and closing it in the destructor does not disturb other users of the bus in
    // this process.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    g_free(address);
    if (!m_connection) {
        std::string message = error ? error->message : "cannot connect to the session bus";
        g_clear_error(&error);
        throw std::runtime_error(what + ": " + message);
    }
    // What is registered is served on the peer's own thread, from the context that is its default when
    // registering.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
}

// Call this before start(), so the object exists when the name appears on the bus. The XML must
// parse and contain an interface; only the first one is registered. The handler runs on the peer's
// thread with data as its argument, so data has to outlive the peer.
void BusPeer::serve_object(const char* path, const char* xml, const GDBusInterfaceVTable& vtable,
                           gpointer data) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    m_nodes.push_back(node);
    g_main_context_push_thread_default(m_context);
    // An id of 0 means the registration failed, and there is then nothing for the destructor to
    // take back.
    if (const guint id = g_dbus_connection_register_object(m_connection, path, node->interfaces[0], &vtable,
                                                           data, nullptr, nullptr))
        m_registrations.push_back(id);
    g_main_context_pop_thread_default(m_context);
}

// A null sender accepts the signal from any connection. The callback is delivered to the context
// that is the thread's default at this moment, which is why the peer's own is pushed around the
// call.
void BusPeer::subscribe(const char* interface, const char* member, const char* path,
                        GDBusSignalCallback callback, gpointer data) {
    g_main_context_push_thread_default(m_context);
    m_subscriptions.push_back(g_dbus_connection_signal_subscribe(m_connection, nullptr, interface, member,
                                                                 path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                 callback, data, nullptr));
    g_main_context_pop_thread_default(m_context);
}

// The loop is started before the name is requested, so a client that calls as soon as the name
// appears gets an answer. The result is true only if this connection became the owner; a name held
// by another program, or a failed request, gives false.
bool BusPeer::start(const char* name) {
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    // The bus answers 1 when the caller became the primary owner. Because queueing was declined, a
    // taken name gives a different answer at once; no reply leaves the 0 set above.
    return answer == 1;
}

// Deliveries are cut off first, then the connection is closed, and only then is the loop ended.
// The loop and its context are released after the join because the thread uses them to its last
// step. If start() was never called there is no thread to end.
BusPeer::~BusPeer() {
    for (guint subscription : m_subscriptions)
        g_dbus_connection_signal_unsubscribe(m_connection, subscription);
    for (guint registration : m_registrations)
        g_dbus_connection_unregister_object(m_connection, registration);
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    if (m_thread.joinable()) {
        // Quitting from an idle source of the loop's own context cannot come before the loop runs.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop, nullptr);
        g_source_attach(quit, m_context);
        // The context took its own reference when the source was attached, so this one can go
        // right away.
        g_source_unref(quit);
        m_thread.join();
    }
    g_object_unref(m_connection);
    for (GDBusNodeInfo* node : m_nodes)
        g_dbus_node_info_unref(node);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

// The flag is set before anything is served, because the bus thread reads it without the lock. The
// handler gets the address of the heap-allocated Impl, which stays the same even if the outer
// object moves. Failing to get the name does not throw; it is kept in m_owned.
NotificationServer::NotificationServer(bool body_markup) : m_impl(std::make_unique<Impl>()) {
    m_impl->body_markup = body_markup;
    m_impl->peer.emplace("notification server");
    static const GDBusInterfaceVTable vtable{on_notifications_call, nullptr, nullptr, {}};
    m_impl->peer->serve_object("/org/freedesktop/Notifications", kNotificationsXml, vtable, m_impl.get());
    m_owned = m_impl->peer->start("org.freedesktop.Notifications");
}

// Defined here, where Impl is complete, because destroying the unique_ptr needs its full
// definition.
NotificationServer::~NotificationServer() = default;

// Acts as a user clicking the notification itself, for which "default" is the action key. The
// activation token goes first so that the receiver already has it when the action arrives;
// messages from one connection keep their order. For id 3 the token is qv-e2e-click-3.
void NotificationServer::click(std::uint32_t id) {
    GDBusConnection* bus = m_impl->peer->connection();
    const std::string token = "qv-e2e-click-" + std::to_string(id);
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActivationToken",
                                  g_variant_new("(us)", id, token.c_str()), nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    // Emitting a signal only queues it; the flush makes sure it has left this process before the
    // test goes on to wait for its effect.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

std::vector<NotificationServer::Notification> NotificationServer::received() {
    // The copy is made under the lock, so the test can go through it while further notifications
    // arrive.
    std::lock_guard lock(m_impl->mutex);
    return m_impl->received;
}

// Sends the chosen action key without an activation token, unlike click(). The result says that
// the signal was sent, not that anyone listened, and the id is not checked against those handed
// out.
bool NotificationServer::invoke_action(uint32_t id, const std::string& key) {
    return g_dbus_connection_emit_signal(m_impl->peer->connection(), nullptr,
                                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                         "ActionInvoked", g_variant_new("(us)", id, key.c_str()), nullptr) &&
           g_dbus_connection_flush_sync(m_impl->peer->connection(), nullptr, nullptr);
}

// Plays the server closing a notification by itself, with a reason of the test's choice. It is not
// added to the list behind closed(), which holds only the ids clients asked to close.
bool NotificationServer::close(uint32_t id, uint32_t reason) {
    return g_dbus_connection_emit_signal(m_impl->peer->connection(), nullptr,
                                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                         "NotificationClosed", g_variant_new("(uu)", id, reason), nullptr) &&
           g_dbus_connection_flush_sync(m_impl->peer->connection(), nullptr, nullptr);
}

std::vector<std::uint32_t> NotificationServer::closed() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->closed;
}

// --- Session lock ----------------------------------------------------------------------------------

SessionLock::SessionLock() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/quorvane-e2e.lock";
    // The name is fixed, so runs with the same TMPDIR meet at the same file. Close-on-exec matters
    // because a flock belongs to the open file description: a child that inherited the descriptor
    // would keep the lock after this object is gone.
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0)
        flock(m_fd, LOCK_EX);
}

SessionLock::~SessionLock() {
    // Closing the descriptor gives up the lock. The file itself stays, since deleting it could
    // leave two runs holding locks on two different files of the same name.
    if (m_fd >= 0)
        close(m_fd);
}

} // namespace qv::e2e
