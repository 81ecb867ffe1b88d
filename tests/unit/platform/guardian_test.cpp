// The guardian program against real /bin/sh trees, and its capped capture files.

#include "platform/guardian.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "files.h"
#include "platform/process.h"

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kGrace{1000};
// What a guardian may take beyond the grace to kill, collect and end; a busy machine included.
constexpr std::chrono::milliseconds kMargin{2500};

// Bytes that differ from one position to the next, so a shifted or repeated piece would show.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>('a' + random() % 26);
    return bytes;
}

// The state of a process as /proc shows it, or 0 when there is none.
char process_state(int pid) {
    const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool alive(int pid) {
    const char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

// Waits for the guardian to end, without collecting it; how long it took.
std::optional<std::chrono::steady_clock::duration> wait_ended(const ChildProcess& guardian,
                                                              std::chrono::milliseconds bound) {
    const auto start = std::chrono::steady_clock::now();
    pollfd entry{guardian.pidfd(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(bound.count())) != 1)
        return std::nullopt;
    return std::chrono::steady_clock::now() - start;
}

// The guardian's exit code, read without collecting it.
int exit_code(const ChildProcess& guardian) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(guardian.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return -1;
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

class Guardian : public ::testing::Test {
protected:
    Result<GuardedChild> start(const std::vector<std::string>& argv) {
        SpawnRequest request;
        request.program = argv[0];
        request.argv = argv;
        request.working_directory = m_dir.path();
        request.standard_output = &m_output;
        request.standard_error = &m_error;
        return spawn_guarded(QV_GUARDIAN_PROGRAM, kGrace, request, capture("out.log"), capture("err.log"));
    }
    fs::path capture(std::string_view name) const { return m_dir.path() / name; }
    int pid_in(std::string_view name) const {
        const std::string text = test_support::read_file(m_dir.path() / name);
        return text.empty() ? 0 : std::stoi(text);
    }
    // Opens the capture files, as the launcher does.
    void capture_to_files() {
        auto output = OutputFile::create_or_truncate(capture("out.log"));
        auto error = OutputFile::create_or_truncate(capture("err.log"));
        ASSERT_TRUE(output && error);
        m_output = std::move(*output);
        m_error = std::move(*error);
    }

    test_support::TempDir m_dir;
    OutputFile m_output = std::move(*OutputFile::null_device());
    OutputFile m_error = std::move(*OutputFile::null_device());
};

// A tree of /bin/sh processes: one in the program's group, one in a session of its own, one whose
// parent ended (so it now belongs to the guardian), and, if asked, one that ignores the request to end.
// The program waits until all have written their pids, then waits for ever or ends with code 7.
std::string tree_script(bool stubborn, bool ends_by_itself) {
    std::string script = R"(
        sleep 1000 & echo $! > group
        setsid sh -c 'echo $$ > session; exec sleep 1000' &
        (sleep 1000 & echo $! > orphan) &
    )";
    if (stubborn)
        script += "sh -c 'trap \"\" TERM; echo $$ > stubborn; while :; do sleep 1; done' &\n";
    script += "until [ -s group ] && [ -s session ] && [ -s orphan ]";
    if (stubborn)
        script += " && [ -s stubborn ]";
    script += "; do sleep 0.05; done\necho ready > ready\n";
    script += ends_by_itself ? "exit 7\n" : "wait\n";
    return script;
}

TEST_F(Guardian, EndsTheWholeTreeItLeads) {
    enum class End { Stopped, ProgramEnded, StarterThreadEnded };
    struct Case {
        const char* name;
        End end;
        bool stubborn;
    };
    const Case cases[] = {
        {"stopped", End::Stopped, false},
        {"stopped, with a process that ignores the request", End::Stopped, true},
        {"the program ends by itself", End::ProgramEnded, false},
        // As when the shell dies, however it dies: the guardian gets its parent's death as a request.
        {"the thread that started it ends", End::StarterThreadEnded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"group", "session", "orphan", "stubborn", "ready"})
            fs::remove(m_dir.path() / name);
        const std::vector<std::string> argv = {"/bin/sh", "-c",
                                               tree_script(c.stubborn, c.end == End::ProgramEnded)};
        std::optional<GuardedChild> child;
        const auto start_tree = [&] {
            auto started = start(argv);
            if (!started) {
                ADD_FAILURE() << started.error().message;
                return;
            }
            child.emplace(std::move(*started));
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!fs::exists(m_dir.path() / "ready") && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(20ms);
        };
        if (c.end == End::StarterThreadEnded) {
            std::thread starter(start_tree);
            starter.join();
        } else {
            start_tree();
        }
        ASSERT_TRUE(child);
        ASSERT_GT(child->program_pid, 0);
        EXPECT_NE(child->program_pid, child->guardian.pid());
        std::vector<int> tree = {child->program_pid, pid_in("group"), pid_in("session"), pid_in("orphan")};
        if (c.stubborn)
            tree.push_back(pid_in("stubborn"));
        for (const int pid : tree)
            ASSERT_GT(pid, 0) << "the tree did not come up";
        if (c.end == End::Stopped) {
            for (const int pid : tree)
                EXPECT_TRUE(alive(pid)) << pid;
        }

        if (c.end == End::Stopped) {
            ASSERT_EQ(::kill(child->guardian.pid(), SIGTERM), 0);
        }
        const auto took = wait_ended(child->guardian, kGrace + kMargin + 5s);
        ASSERT_TRUE(took) << "the guardian did not end";
        if (c.stubborn) {
            EXPECT_GE(*took, kGrace) << "killed before the grace time was over";
        }
        EXPECT_LE(*took, kGrace + kMargin);
        for (const int pid : tree)
            EXPECT_FALSE(alive(pid)) << pid << " outlived the guardian";
        if (c.end == End::ProgramEnded) {
            EXPECT_EQ(exit_code(child->guardian), 7) << "the program's own exit code";
        }
        EXPECT_TRUE(child->guardian.wait());
    }
}

TEST_F(Guardian, StopGroupOfTheGuardianStopsTheTree) {
    auto child = start({"/bin/sh", "-c", tree_script(false, false)});
    ASSERT_TRUE(child) << child.error().message;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(m_dir.path() / "ready") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    const int session = pid_in("session");
    ASSERT_GT(session, 0);
    EXPECT_TRUE(child->guardian.stop_group(kGrace + kMargin));
    EXPECT_FALSE(alive(session));
    EXPECT_FALSE(alive(child->program_pid));
}

TEST_F(Guardian, ProgramThatCannotStartIsReportedWithTheSystemsReason) {
    auto missing = start({(m_dir.path() / "no-such-program").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");

    SpawnRequest request;
    request.program = "/bin/true";
    request.argv = {"true"};
    request.working_directory = "/";
    request.standard_output = &m_output;
    request.standard_error = &m_error;
    const fs::path nowhere = m_dir.path() / "no-guardian";
    auto unguarded = spawn_guarded(nowhere, kGrace, request, capture("out.log"), capture("err.log"));
    ASSERT_FALSE(unguarded);
    EXPECT_EQ(unguarded.error().message, "guardian " + nowhere.string() + ": No such file or directory");
}

// More than the limit through the guardian's pipes: the capture file holds the newest 8 MiB, exactly.
TEST_F(Guardian, CaptureFileKeepsTheNewestOutput) {
    capture_to_files();
    const std::string data = pattern(kCaptureLimit * 2 + 4 * 1024 * 1024 + 12345);
    test_support::write_file(m_dir.path() / "data", data);
    auto child = start({"/bin/sh", "-c", "cat data; echo done >&2"});
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE(wait_ended(child->guardian, 60s));
    EXPECT_EQ(exit_code(child->guardian), 0);
    EXPECT_TRUE(child->guardian.wait());

    const std::string kept = test_support::read_file(capture("out.log"));
    EXPECT_EQ(kept.size(), kCaptureLimit);
    EXPECT_TRUE(kept == data.substr(data.size() - kCaptureLimit)) << "not the newest output";
    EXPECT_EQ(test_support::read_file(capture("err.log")), "done\n");
    // Nothing is left of the files that replaced it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data", "err.log", "out.log"}));
}

// The file never holds more than the limit, and whenever it has been written it holds the newest
// output in order: replaced by a new file beside it, or rewritten in place where no new file can be made
// there (here: the name it is given lies in a folder that does not exist).
TEST(CappedCapture, HoldsAtMostTheLimitAndAlwaysTheNewestOutput) {
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "replaced by a new file" : "rewritten in place");
        test_support::TempDir dir;
        const fs::path path = dir.path() / "capture.log";
        const fs::path name = beside ? path : dir.path() / "missing" / "capture.log";
        const std::string data = pattern(kCaptureLimit * 3 + 777);
        {
            auto file = OutputFile::create_or_truncate(path);
            ASSERT_TRUE(file);
            CappedCapture capture(::fcntl(file->native_handle(), F_DUPFD_CLOEXEC, 0), name, kCaptureLimit,
                                  kCaptureBatch);
            std::size_t written = 0;
            std::size_t next_check = 3 * 1024 * 1024;
            // Pieces of odd sizes, so no piece ends at a batch or at the limit.
            for (std::size_t piece = 1; written < data.size(); piece = piece * 7 % 65521 + 1) {
                const std::size_t size = std::min(piece, data.size() - written);
                capture.append(std::string_view(data).substr(written, size));
                written += size;
                struct stat info {};
                ASSERT_EQ(::stat(path.c_str(), &info), 0);
                ASSERT_LE(static_cast<std::size_t>(info.st_size), kCaptureLimit) << "after " << written;
                if (written >= next_check) {
                    capture.flush();
                    const std::size_t expected = std::min(written, kCaptureLimit);
                    ASSERT_TRUE(test_support::read_file(path) == data.substr(written - expected, expected))
                        << "after " << written << " bytes";
                    next_check += 3 * 1024 * 1024;
                }
            }
        }
        EXPECT_TRUE(test_support::read_file(path) == data.substr(data.size() - kCaptureLimit));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "a file that replaced it was left behind";
    }
}

} // namespace
} // namespace quorvane::platform
