#include "platform/process.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/unique_fd.h"
#include "platform/child_environment_posix.h"
#include "platform/process_internal_linux.h"

extern char** environ;

namespace quorvane::platform {

struct ChildProcessAccess {
    static ChildProcess make(Pid process) { return ChildProcess(std::move(process)); }
    static bool wait_ended(ChildProcess& child, std::chrono::milliseconds timeout) {
        return child.wait_ended(timeout);
    }
};

namespace {

// The signal a child gets when the thread that started it ends. By default a kill, not a request: an
// engine that outlived its shell would keep the port and the key, and the regular ways out of the shell
// (quit, a termination request, a lost display) stop the engine gracefully before that happens. The
// guardian is asked instead, as it ends the engine's tree before it goes.
int parent_death_signal(ParentDeath death) {
    return death == ParentDeath::Terminate ? SIGTERM : SIGKILL;
}

// The descriptor a child gets its report channel on, when it has one.
constexpr int kReportDescriptor = STDERR_FILENO + 1;

// How often a stop looks whether the engine's group has gone, while it waits for the child itself.
constexpr std::chrono::milliseconds kGroupPollInterval{50};

// Room for the child's few frames before it replaces itself with the program.
constexpr std::size_t kChildStackSize = 64 * 1024;

Error errno_error(int error) {
    return Error{std::strerror(error)};
}

// Waits for the child `pid` to end and collects it, as waitpid does, going on when a signal interrupts
// the wait.
pid_t wait_retrying(pid_t pid, int& status) {
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

// A close-on-exec copy of `fd` numbered above the report descriptor, so that placing the descriptors in
// the child can never overwrite a source it has yet to copy (a shell started with its own standard
// streams closed gets low numbers for the files it opens), and a copy never already sits where it goes
// (dup2 onto itself would leave it close-on-exec).
int high_copy(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, kReportDescriptor + 1);
}

// Everything the child needs, prepared by the parent: between the clone and the exec the child may use
// only async-signal-safe calls and must not allocate.
struct ChildSetup {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_directory;
    int standard_input;
    int standard_output;
    int standard_error;
    int report; // -1 for none
    int parent_death_signal;
    pid_t parent;
    // Set by the child when a step fails, read by the parent once the child has ended. The memory is
    // shared, and the parent resumes only after the child's exec or exit.
    volatile int error;
};

#define QV_NOT_INSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

// Records why the child could not become the program, for the parent to report, and ends the child.
[[noreturn]] QV_NOT_INSTRUMENTED void child_fail(ChildSetup* setup) {
    setup->error = errno;
    ::_exit(127);
}

// Runs in the child, on a stack of its own and in the parent's memory, with every signal blocked (the
// parent blocked them before the clone). It is not instrumented by the sanitizers: their bookkeeping
// would be written into the parent's memory and outlive this stack.
QV_NOT_INSTRUMENTED int child_main(void* argument) {
    ChildSetup* setup = static_cast<ChildSetup*>(argument);

    // Handlers of the shell would run here in its memory; and an ignored or blocked signal would carry
    // over into the program (a termination request going unnoticed). Every disposition goes back to the
    // default before anything can be delivered.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            (void)::sigaction(signal, &default_action, nullptr);
    }

    // A group of its own, so a stop reaches whatever the engine starts, and a terminal's Ctrl+C aimed at
    // the shell's group does not reach the engine past the shell's own orderly stop.
    if (::setpgid(0, 0) != 0)
        child_fail(setup);
    if (::prctl(PR_SET_PDEATHSIG, setup->parent_death_signal) != 0)
        child_fail(setup);
    // The shell may have died before the request above was in place; then nobody would send the signal.
    if (::getppid() != setup->parent)
        ::_exit(127);

    if (::chdir(setup->working_directory) != 0)
        child_fail(setup);
    if (::dup2(setup->standard_input, STDIN_FILENO) < 0 ||
        ::dup2(setup->standard_output, STDOUT_FILENO) < 0 || ::dup2(setup->standard_error, STDERR_FILENO) < 0)
        child_fail(setup);
    if (setup->report >= 0 && ::dup2(setup->report, kReportDescriptor) < 0)
        child_fail(setup);
    // Our own descriptors are close-on-exec, but libraries loaded into the shell may not be as careful;
    // the child gets the three standard streams (and its report channel) and nothing else.
    const unsigned first_closed = setup->report >= 0 ? kReportDescriptor + 1 : STDERR_FILENO + 1;
    if (::syscall(SYS_close_range, first_closed, ~0U, 0) != 0) {
        rlimit limit{};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                ? limit.rlim_cur
                                : 65536;
        for (rlim_t fd = first_closed; fd < last; ++fd)
            (void)::close(static_cast<int>(fd));
    }

    sigset_t empty;
    ::sigemptyset(&empty);
    if (::sigprocmask(SIG_SETMASK, &empty, nullptr) != 0)
        child_fail(setup);
    ::execve(setup->program, setup->argv, setup->envp);
    child_fail(setup);
}

#undef QV_NOT_INSTRUMENTED

// Blocks every signal of the calling thread while it exists, so that none is handled in the child
// before its dispositions are reset.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        ::sigfillset(&all);
        m_ok = ::pthread_sigmask(SIG_SETMASK, &all, &m_previous) == 0;
    }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
    ~AllSignalsBlocked() {
        if (m_ok)
            (void)::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    bool ok() const { return m_ok; }

private:
    sigset_t m_previous;
    bool m_ok = false;
};

// The stack the child runs on until its exec.
class ChildStack {
public:
    ChildStack() {
        void* memory = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        m_memory = memory == MAP_FAILED ? nullptr : memory;
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    ~ChildStack() {
        if (m_memory)
            ::munmap(m_memory, kChildStackSize);
    }
    bool ok() const { return m_memory != nullptr; }
    // Stacks grow downwards here, so the child starts at the end of the block.
    void* top() const { return static_cast<char*>(m_memory) + kChildStackSize; }

private:
    void* m_memory = nullptr;
};

// Whether any process other than a zombie is left in the process group. Read from /proc: the group's
// leader stays a zombie member until it is collected, and a signal to the group would count it.
bool group_has_live_members(pid_t group) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            continue;
        char text[512];
        const ssize_t length = ::read(fd.get(), text, sizeof text - 1);
        if (length <= 0)
            continue;
        text[length] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so the fields are read after its
        // last closing parenthesis.
        const char* close = std::strrchr(text, ')');
        char state = 0;
        int parent = 0;
        int process_group = 0;
        if (close && std::sscanf(close + 1, " %c %d %d", &state, &parent, &process_group) == 3 &&
            process_group == group && state != 'Z' && state != 'X') {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace

bool ChildProcess::wait_ended(std::chrono::milliseconds timeout) {
    if (m_process.pidfd() >= 0) {
        // The descriptor becomes readable when the child ends.
        pollfd entry{m_process.pidfd(), POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        return ready > 0;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_process.id()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0)
        return true;
    std::this_thread::sleep_for(timeout);
    return false;
}

Result<> ChildProcess::stop_group(std::chrono::milliseconds grace) {
    if (!m_process || m_waited)
        return std::unexpected(errno_error(ESRCH));
    const pid_t pid = m_process.id();
    // The child leads its group, so the group's id is its own. Until the child is collected its id
    // cannot be reused, and neither can the group's, so the group signals below reach only our engine's
    // group (or nothing, once it has gone).
    (void)::kill(-pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The engine usually ends its own children before it ends itself; once it has ended, only the
        // group's stragglers are waited for.
        (void)wait_ended(std::min(left, kGroupPollInterval));
        if (!group_has_live_members(pid))
            break;
    }
    if (group_has_live_members(pid))
        (void)::kill(-pid, SIGKILL);
    return wait();
}

Result<> ChildProcess::wait() {
    if (!m_process || m_waited)
        return std::unexpected(errno_error(ECHILD));
    int status = 0;
    if (wait_retrying(m_process.id(), status) < 0)
        return std::unexpected(errno_error(errno));
    m_waited = true;
    return {};
}

namespace detail {

Result<ChildProcess> spawn_with_descriptors(const SpawnRequest& request, int standard_output,
                                            int standard_error, int report) {
    assert(!request.argv.empty());

    // Everything the child uses is made here, before the clone: it must not allocate.
    std::vector<char*> argv;
    for (const std::string& argument : request.argv)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp = child_environment::merged_environment(request.environment_overrides,
                                                                    request.secret_environment_entry);

    const base::UniqueFd standard_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!standard_input)
        return std::unexpected(errno_error(errno));
    const base::UniqueFd input(high_copy(standard_input.get()));
    const base::UniqueFd output(high_copy(standard_output));
    const base::UniqueFd error_output(high_copy(standard_error));
    const base::UniqueFd report_channel(report >= 0 ? high_copy(report) : -1);
    if (!input || !output || !error_output || (report >= 0 && !report_channel))
        return std::unexpected(errno_error(errno));

    ChildStack stack;
    if (!stack.ok())
        return std::unexpected(errno_error(errno));

    ChildSetup setup{request.program.c_str(),
                     argv.data(),
                     envp.data(),
                     request.working_directory.c_str(),
                     input.get(),
                     output.get(),
                     error_output.get(),
                     report_channel.get(),
                     parent_death_signal(request.parent_death),
                     ::getpid(),
                     0};

    pid_t pid;
    int pidfd = -1;
    {
        const AllSignalsBlocked blocked;
        if (!blocked.ok())
            return std::unexpected(errno_error(errno));
        // The child shares our memory and we are suspended until it has called exec or ended, as with
        // vfork: nothing is copied, however large the shell has grown, and a failed exec is reported as
        // an error here rather than as a child that dies at once. The kernel hands out the process
        // descriptor in the same step, so it can only ever refer to this child.
        pid =
            ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &pidfd);
        if (pid < 0 && errno == EINVAL) {
            // Kernels before 5.2 know no process descriptors; the child is then held by id alone, which
            // stays safe because only its owner collects it.
            pidfd = -1;
            pid = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
        }
    }
    if (pid < 0)
        return std::unexpected(errno_error(errno));
    base::UniqueFd process(pidfd);
    if (setup.error != 0) {
        const int error = setup.error;
        process.reset();
        int status = 0;
        (void)wait_retrying(pid, status);
        return std::unexpected(errno_error(error));
    }
    return ChildProcessAccess::make(Pid(pid, std::move(process)));
}

} // namespace detail

[[nodiscard]] Result<ChildProcess> spawn_process(const SpawnRequest& request) {
    assert(request.standard_output && request.standard_error);
    return detail::spawn_with_descriptors(request, request.standard_output->native_handle(),
                                          request.standard_error->native_handle());
}

namespace {

// How much is read from a pipe at a time.
constexpr std::size_t kReadChunk = 64 * 1024;

// Collects the ended child and says how it ended.
Result<ChildExit> collect_exit(const ChildProcess& child) {
    int status = 0;
    if (wait_retrying(child.pid(), status) < 0)
        return std::unexpected(errno_error(errno));
    ChildExit exit;
    if (WIFEXITED(status))
        exit.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit.signal = WTERMSIG(status);
    return exit;
}

// Kills the child's whole group and collects the child; for a run that has to be abandoned.
void kill_and_collect(const ChildProcess& child) {
    (void)::kill(-child.pid(), SIGKILL);
    (void)collect_exit(child);
}

std::string whole_seconds(std::chrono::milliseconds time) {
    return std::to_string(std::chrono::ceil<std::chrono::seconds>(time).count()) + " s";
}

} // namespace

[[nodiscard]] Result<CapturedRun> run_capturing_output(const SpawnRequest& request,
                                                       const CaptureLimits& limits) {
    return run_streaming_output(request, limits, nullptr);
}

[[nodiscard]] Result<CapturedRun> run_streaming_output(const SpawnRequest& request,
                                                       const CaptureLimits& limits, const OutputSink& sink) {
    int output_ends[2];
    int error_ends[2];
    if (::pipe2(output_ends, O_CLOEXEC) != 0)
        return std::unexpected(errno_error(errno));
    base::UniqueFd output_read(output_ends[0]);
    base::UniqueFd output_write(output_ends[1]);
    if (::pipe2(error_ends, O_CLOEXEC) != 0)
        return std::unexpected(errno_error(errno));
    base::UniqueFd error_read(error_ends[0]);
    base::UniqueFd error_write(error_ends[1]);

    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    auto child = detail::spawn_with_descriptors(request, output_write.get(), error_write.get());
    if (!child)
        return std::unexpected(child.error());
    // Only the child holds the write ends now, so the pipes end when it (and whatever it started) has
    // closed them.
    output_write.reset();
    error_write.reset();

    CapturedRun run;
    std::size_t output_bytes = 0;
    pollfd streams[2] = {{output_read.get(), POLLIN, 0}, {error_read.get(), POLLIN, 0}};
    char chunk[kReadChunk];
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill_and_collect(*child);
            return make_error("did not end within " + whole_seconds(limits.time_limit));
        }
        const int ready = ::poll(streams, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            kill_and_collect(*child);
            return std::unexpected(errno_error(error));
        }
        for (int index = 0; ready > 0 && index < 2; ++index) {
            pollfd& stream = streams[index];
            if (stream.fd < 0 || stream.revents == 0)
                continue;
            const ssize_t length = ::read(stream.fd, chunk, sizeof chunk);
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0) {
                // A poll ignores negative descriptors: this stream is done.
                stream.fd = -1;
                continue;
            }
            if (index == 0) {
                output_bytes += static_cast<std::size_t>(length);
                if (output_bytes > limits.max_output) {
                    kill_and_collect(*child);
                    return make_error("output larger than " + std::to_string(limits.max_output) + " bytes");
                }
                const std::string_view piece(chunk, static_cast<std::size_t>(length));
                if (!sink) {
                    run.output.append(piece);
                } else if (auto taken = sink(piece); !taken) {
                    kill_and_collect(*child);
                    return std::unexpected(std::move(taken.error()));
                }
            } else {
                // Read to the end all the same, so a talkative program never blocks on a full pipe.
                const std::size_t room = limits.max_error_output - run.error_output.size();
                run.error_output.append(chunk, std::min(room, static_cast<std::size_t>(length)));
            }
        }
    }

    // Both streams have ended, so the program has ended or is about to; one that closed them and carries
    // on is held to the same deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!ChildProcessAccess::wait_ended(*child, std::max(left, std::chrono::milliseconds(0)))) {
        kill_and_collect(*child);
        return make_error("did not end within " + whole_seconds(limits.time_limit));
    }
    run.exit = TRY(collect_exit(*child));
    return run;
}

namespace {

// How long the guardian may take to start the program and say how that went. It only clones and
// executes; this bound is for a machine that has stopped, not for a slow one.
constexpr std::chrono::milliseconds kGuardianReportBound{10000};

// The guardian's report: "<pid>\n" once the program runs, "!<reason>\n" when it could not be started.
// Read to the end of the line or of the channel; nothing when the time ran out first.
std::optional<std::string> read_report(int fd, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string report;
    char chunk[256];
    while (report.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        const ssize_t length = ::read(fd, chunk, sizeof chunk);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        report.append(chunk, static_cast<std::size_t>(length));
    }
    return report.substr(0, report.find('\n'));
}

} // namespace

[[nodiscard]] Result<GuardedChild> spawn_guarded(const std::filesystem::path& guardian,
                                                 std::chrono::milliseconds grace, const SpawnRequest& request,
                                                 const std::filesystem::path& standard_output_path,
                                                 const std::filesystem::path& standard_error_path) {
    assert(request.standard_output && request.standard_error && !request.argv.empty());
    int report_ends[2];
    if (::pipe2(report_ends, O_CLOEXEC) != 0)
        return std::unexpected(errno_error(errno));
    base::UniqueFd report_read(report_ends[0]);
    base::UniqueFd report_write(report_ends[1]);

    // The guardian runs where the program will, with the program's environment (the secret entry
    // included, which so reaches the program by inheritance and never through a command line).
    SpawnRequest outer;
    outer.program = guardian;
    outer.argv = {guardian.string(),
                  std::to_string(::getpid()),
                  std::to_string(grace.count()),
                  standard_output_path.string(),
                  standard_error_path.string(),
                  request.program.string()};
    outer.argv.insert(outer.argv.end(), request.argv.begin(), request.argv.end());
    outer.working_directory = request.working_directory;
    outer.environment_overrides = request.environment_overrides;
    outer.secret_environment_entry = request.secret_environment_entry;
    outer.parent_death = ParentDeath::Terminate;
    auto child = detail::spawn_with_descriptors(outer, request.standard_output->native_handle(),
                                                request.standard_error->native_handle(), report_write.get());
    if (!child)
        return make_error("guardian " + guardian.string() + ": " + child.error().message);
    // Only the guardian holds the write end now: the channel ends when it has reported or ended.
    report_write.reset();

    const std::optional<std::string> report = read_report(report_read.get(), kGuardianReportBound);
    int pid = 0;
    if (report && !report->empty() && report->front() != '!') {
        const auto [end, error] = std::from_chars(report->data(), report->data() + report->size(), pid);
        if (error == std::errc() && end == report->data() + report->size() && pid > 0)
            return GuardedChild{std::move(*child), pid};
    }
    // The guardian ends by itself once it has reported a failure; one that said nothing sensible is
    // stopped like any other.
    (void)child->stop_group(kGuardianReportBound);
    if (report && !report->empty() && report->front() == '!')
        return make_error(report->substr(1));
    return make_error("guardian " + guardian.string() + " did not start the program" +
                      (report ? std::string() : " in time"));
}
} // namespace quorvane::platform
