#include "platform/guardian.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/posix_io.h"
#include "platform/process.h"
#include "platform/process_internal_linux.h"

namespace quorvane::platform {
namespace {

// How much is moved through memory at a time, from a pipe or within a file.
constexpr std::size_t kChunk = 64 * 1024;

// Writes every byte at `offset`. Returns 0, or the errno of the failure.
int pwrite_all(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return 0;
}

// Copies `length` bytes from `from` at `source` to `to` at `target`, front to back, so a move towards
// the start of the same file is safe. Returns whether every byte was copied.
bool copy_range(int from, off_t source, int to, off_t target, std::size_t length) {
    char buffer[kChunk];
    while (length > 0) {
        const ssize_t got = ::pread(from, buffer, std::min(length, sizeof buffer), source);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (pwrite_all(to, std::string_view(buffer, static_cast<std::size_t>(got)), target) != 0)
            return false;
        source += got;
        target += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// A descriptor for reading the file that `fd` (opened for writing only) has open, wherever its name has
// gone since.
base::UniqueFd reopen_for_reading(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return base::UniqueFd(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
}

} // namespace

CappedCapture::CappedCapture(int fd, std::filesystem::path path, std::size_t limit, std::size_t batch)
    : m_fd(fd), m_path(std::move(path)), m_limit(limit), m_batch(std::clamp<std::size_t>(batch, 1, limit)) {
    struct stat info {};
    if (::fstat(fd, &info) == 0)
        m_size = static_cast<std::size_t>(info.st_size);
}

CappedCapture::~CappedCapture() {
    flush();
}

void CappedCapture::append(std::string_view bytes) {
    if (m_held.empty() && m_size + bytes.size() <= m_limit) {
        if (pwrite_all(m_fd.get(), bytes, static_cast<off_t>(m_size)) == 0) {
            m_size += bytes.size();
        } else {
            // Part of it may have been written; the file says how much.
            struct stat info {};
            if (::fstat(m_fd.get(), &info) == 0)
                m_size = static_cast<std::size_t>(info.st_size);
        }
        return;
    }
    m_held.append(bytes);
    if (m_held.size() > m_limit)
        m_held.erase(0, m_held.size() - m_limit);
    if (m_held.size() >= m_batch)
        replace_file();
}

void CappedCapture::flush() {
    if (!m_held.empty())
        replace_file();
}

void CappedCapture::replace_file() {
    const std::size_t keep = std::min(m_size, m_limit - m_held.size());
    if (!replace_by_new_file(keep))
        rewrite_in_place(keep);
    m_held.clear();
}

bool CappedCapture::replace_by_new_file(std::size_t keep) {
    // Beside the file, so the rename is atomic; hidden, and made by mkostemp with mode 0600 and a name
    // nobody could have planted.
    std::string name = (m_path.parent_path() / ("." + m_path.filename().string() + ".XXXXXX")).string();
    base::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return false;
    const bool filled = [&] {
        const base::UniqueFd source = reopen_for_reading(m_fd.get());
        return source && copy_range(source.get(), static_cast<off_t>(m_size - keep), fd.get(), 0, keep) &&
               pwrite_all(fd.get(), m_held, static_cast<off_t>(keep)) == 0;
    }();
    // The rename replaces whatever is at the name now, a link included, without writing into it.
    if (!filled || ::rename(name.c_str(), m_path.c_str()) != 0) {
        ::unlink(name.c_str());
        return false;
    }
    m_fd = std::move(fd);
    m_size = keep + m_held.size();
    return true;
}

void CappedCapture::rewrite_in_place(std::size_t keep) {
    {
        const base::UniqueFd source = reopen_for_reading(m_fd.get());
        if (!source || !copy_range(source.get(), static_cast<off_t>(m_size - keep), m_fd.get(), 0, keep))
            keep = 0;
    }
    const std::size_t size =
        pwrite_all(m_fd.get(), m_held, static_cast<off_t>(keep)) == 0 ? keep + m_held.size() : keep;
    (void)::ftruncate(m_fd.get(), static_cast<off_t>(size));
    m_size = size;
}

namespace {

// The channel the guardian reports on, as spawn_guarded hands it over.
constexpr int kReportChannel = STDERR_FILENO + 1;
// How often a tree that is being ended is looked at again.
constexpr std::chrono::milliseconds kTreePollInterval{50};
// Room in each output pipe, so that the program's writes do not wait while a full capture file is
// being replaced.
constexpr int kPipeSize = 1024 * 1024;
// How much of a pipe is read before the other pipe and the signals get their turn.
constexpr std::size_t kReadPerTurn = 1024 * 1024;

std::string read_small_file(const std::string& path) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The state letter and the parent of a process, from /proc/<pid>/stat; state 0 when it is gone.
struct ProcessInfo {
    char state = 0;
    pid_t parent = 0;
};

ProcessInfo process_info(pid_t pid) {
    const std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid ...": the name may hold anything, so the fields are read after its last
    // closing parenthesis.
    const auto close = stat.rfind(')');
    ProcessInfo info;
    int parent = 0;
    if (close != std::string::npos &&
        std::sscanf(stat.c_str() + close + 1, " %c %d", &info.state, &parent) == 2)
        info.parent = parent;
    else
        info.state = 0;
    return info;
}

bool live(char state) {
    return state != 0 && state != 'Z' && state != 'X';
}

// The children of every thread of `pid`.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder)
        return children;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string text = read_small_file(tasks + "/" + entry->d_name + "/children");
        const char* at = text.c_str();
        const char* end = at + text.size();
        while (at < end) {
            pid_t child = 0;
            const auto [next, error] = std::from_chars(at, end, child);
            if (error == std::errc() && child > 0)
                children.push_back(child);
            at = next == at ? at + 1 : next;
        }
    }
    ::closedir(folder);
    return children;
}

struct Descendant {
    pid_t pid;
    pid_t parent; // the process it was found under
};

// Every process below this one, parents before their children. As a subreaper this process inherits
// whatever loses its parent below it, so the walk finds every process the program started, in its
// group or not, in a session of its own or not.
std::vector<Descendant> descendants() {
    std::vector<Descendant> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty() && found.size() < 100000) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const pid_t child : children_of(parent)) {
            found.push_back({child, parent});
            parents.push_back(child);
        }
    }
    return found;
}

// Signals `pid` only while it is still the child of the process it was found under: through a process
// descriptor taken first, so that a process that has since ended and left its id to another is not hit.
void signal_descendant(const Descendant& descendant, int signal) {
    const Pid process(descendant.pid,
                      base::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, descendant.pid, 0))));
    if (process.pidfd() < 0)
        return;
    if (process_info(descendant.pid).parent == descendant.parent)
        (void)::syscall(SYS_pidfd_send_signal, process.pidfd(), signal, nullptr, 0);
}

// The tree below the guardian, with the program at its top.
class Tree {
public:
    explicit Tree(pid_t program) : m_program(program) {}

    // Whether the program has ended; it is left uncollected, so its id and its group's stay its own
    // until the whole tree has ended.
    bool program_ended() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(m_program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == m_program;
    }

    // Collects every child that has ended except the program.
    void collect_others() const {
        for (const pid_t child : children_of(::getpid())) {
            int status = 0;
            if (child != m_program)
                (void)::waitpid(child, &status, WNOHANG);
        }
    }

    // A request to end (SIGTERM) to the program's group and to every process below the guardian that
    // has not had one yet: processes started while the tree ends get theirs at the next look.
    void ask_to_end() {
        if (!m_asked_group) {
            (void)::kill(-m_program, SIGTERM);
            m_asked_group = true;
        }
        for (const Descendant& descendant : descendants()) {
            if (live(process_info(descendant.pid).state) && m_asked.insert(descendant.pid).second)
                signal_descendant(descendant, SIGTERM);
        }
    }

    bool any_alive() const {
        for (const Descendant& descendant : descendants()) {
            if (live(process_info(descendant.pid).state))
                return true;
        }
        return false;
    }

    // Kills what is left, again and again while processes that were forking at the first round appear.
    void kill_all() const {
        (void)::kill(-m_program, SIGKILL);
        for (int round = 0; round < 200; ++round) {
            bool any = false;
            for (const Descendant& descendant : descendants()) {
                if (live(process_info(descendant.pid).state)) {
                    signal_descendant(descendant, SIGKILL);
                    any = true;
                }
            }
            if (!any)
                return;
            collect_others();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Collects the program and then every child that is left; returns the program's exit code (128 +
    // the signal that ended it).
    int collect_all() const {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(m_program, &status, 0);
        } while (result < 0 && errno == EINTR);
        int code = 1;
        if (result == m_program)
            code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
        int other = 0;
        while (::waitpid(-1, &other, 0) > 0 || errno == EINTR) {
        }
        return code;
    }

private:
    pid_t m_program;
    bool m_asked_group = false;
    std::set<pid_t> m_asked;
};

// One of the program's output streams as the guardian handles it: a pipe it copies into a capped
// capture file, or (for anything that is not a regular file, as the null device) nothing to do.
struct Stream {
    base::UniqueFd read_end;
    std::unique_ptr<CappedCapture> capture;
    std::optional<std::chrono::steady_clock::time_point> held_since;
};

// Reads what the pipe holds, up to a turn's worth; closes it at its end. Returns whether it stopped
// for the turn's end, with more perhaps waiting.
bool drain(Stream& stream) {
    char buffer[kChunk];
    std::size_t taken = 0;
    while (stream.read_end && taken < kReadPerTurn) {
        const ssize_t got = ::read(stream.read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            stream.read_end.reset();
            break;
        }
        stream.capture->append(std::string_view(buffer, static_cast<std::size_t>(got)));
        taken += static_cast<std::size_t>(got);
    }
    if (!stream.capture->holding())
        stream.held_since.reset();
    else if (!stream.held_since)
        stream.held_since = std::chrono::steady_clock::now();
    return stream.read_end && taken >= kReadPerTurn;
}

bool parse_number(const char* text, long long& value) {
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && stop != text;
}

void report(const std::string& line) {
    (void)posix::write_all(kReportChannel, line + "\n");
    ::close(kReportChannel);
}

} // namespace

int guardian_main(int argc, char** argv) {
    long long parent = 0;
    long long grace_ms = 0;
    if (argc < 7 || !parse_number(argv[1], parent) || !parse_number(argv[2], grace_ms) || grace_ms < 0) {
        std::fprintf(stderr, "usage: quorvane-guardian PARENT_PID GRACE_MS STDOUT_PATH STDERR_PATH PROGRAM "
                             "ARGV0 [ARGS...]\n");
        return 2;
    }
    // The reasons it reports are the system's texts in the user's language, as the shell's own are.
    (void)std::setlocale(LC_MESSAGES, "");
    // Every signal that ends or concerns the guardian is taken from a descriptor, in the loop below;
    // the program gets an empty mask and default dispositions all the same (the spawner resets both).
    sigset_t handled;
    ::sigemptyset(&handled);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        ::sigaddset(&handled, signal);
    (void)::sigprocmask(SIG_BLOCK, &handled, nullptr);
    (void)::signal(SIGPIPE, SIG_IGN);
    const base::UniqueFd signals(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));

    // Whatever the program starts and leaves without a parent comes to the guardian, not to init, so it
    // stays in the tree that the guardian ends.
    if (!signals || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        report(std::string("!guardian: ") + std::strerror(errno));
        return 1;
    }
    // A shell that died before the request above was in place would never send the signal.
    if (::getppid() != static_cast<pid_t>(parent)) {
        report("!guardian: the parent ended before the program could be started");
        return 1;
    }

    Stream streams[2];
    int program_streams[2] = {STDOUT_FILENO, STDERR_FILENO};
    base::UniqueFd write_ends[2];
    for (int index = 0; index < 2; ++index) {
        const int fd = index == 0 ? STDOUT_FILENO : STDERR_FILENO;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            report(std::string("!guardian: ") + std::strerror(errno));
            return 1;
        }
        (void)::fcntl(ends[0], F_SETPIPE_SZ, kPipeSize);
        (void)::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        streams[index].read_end.reset(ends[0]);
        streams[index].capture = std::make_unique<CappedCapture>(
            ::fcntl(fd, F_DUPFD_CLOEXEC, 0), argv[3 + index], kCaptureLimit, kCaptureBatch);
        write_ends[index].reset(ends[1]);
        program_streams[index] = ends[1];
    }

    SpawnRequest request;
    request.program = argv[5];
    request.argv.assign(argv + 6, argv + argc);
    request.working_directory = ".";
    auto program = detail::spawn_with_descriptors(request, program_streams[0], program_streams[1]);
    // Only the program holds the pipes' write ends now, and the guardian's own copies of the files go,
    // so nothing writes to a capture file past the guardian.
    for (base::UniqueFd& fd : write_ends)
        fd.reset();
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    if (!program) {
        report("!" + program.error().message);
        return 127;
    }
    report(std::to_string(program->pid()));

    Tree tree(program->pid());
    const auto grace = std::chrono::milliseconds(grace_ms);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    const auto begin_ending = [&] {
        if (!deadline) {
            deadline = std::chrono::steady_clock::now() + grace;
            tree.ask_to_end();
        }
    };
    for (;;) {
        int timeout = -1;
        if (deadline)
            timeout = static_cast<int>(kTreePollInterval.count());
        for (const Stream& stream : streams) {
            if (stream.held_since) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *stream.held_since + kCaptureFlushDelay - std::chrono::steady_clock::now());
                const int wait = static_cast<int>(std::max<long long>(left.count(), 0));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
        }
        pollfd entries[3] = {{signals.get(), POLLIN, 0},
                             {streams[0].read_end.get(), POLLIN, 0},
                             {streams[1].read_end.get(), POLLIN, 0}};
        // A poll that cannot be made at all (no memory) ends the tree rather than leaving it unwatched.
        if (::poll(entries, 3, timeout) < 0 && errno != EINTR)
            begin_ending();
        for (int index = 0; index < 2; ++index) {
            Stream& stream = streams[index];
            if (stream.read_end && entries[index + 1].revents != 0)
                drain(stream);
            if (stream.held_since &&
                std::chrono::steady_clock::now() >= *stream.held_since + kCaptureFlushDelay) {
                stream.capture->flush();
                stream.held_since.reset();
            }
        }
        signalfd_siginfo info{};
        bool child_ended = false;
        while (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGCHLD)
                child_ended = true;
            else
                begin_ending();
        }
        if (child_ended || deadline) {
            // Processes that lost their parent below the guardian end up its children; their ends are
            // collected as they come, so none lingers as a zombie.
            tree.collect_others();
            // The program ended by itself: the rest of its tree ends the same way.
            if (tree.program_ended())
                begin_ending();
        }
        if (deadline) {
            tree.ask_to_end();
            if (!tree.any_alive())
                break;
            if (std::chrono::steady_clock::now() >= *deadline) {
                tree.kill_all();
                break;
            }
        }
    }
    const int code = tree.collect_all();
    // Everything that could write to the pipes has ended: what they still hold is the last output.
    for (Stream& stream : streams) {
        while (stream.read_end && drain(stream)) {
        }
        stream.capture.reset();
    }
    return code;
}

} // namespace quorvane::platform
