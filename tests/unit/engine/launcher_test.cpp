/*
 * Runs the launcher against real child processes and checks what they were given, what gets
 * written down and what is left after a stop. Most tests build a throwaway installation around a
 * fake engine, whose mode is the text put into server.js; the fake writes record.txt, which is
 * parsed and compared with what a launch should hand over. Launch and stop share one slot, so a
 * test that launches repeatedly has to empty it between rounds. Captured output is compared in
 * full after the stop, when no more of it can arrive. Environment variables set with setenv belong
 * to the whole test process, because the child inherits them from there.
 */
#include "engine/launcher.h"

#include <arpa/inet.h>
#include <atomic>
#include <barrier>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "engine/data_dir.h"
#include "engine/health.h"
#include "files.h"
#include "loopback_server.h"
#include "result_matchers.h"

namespace quorvane::engine {
namespace {

using test_support::FailedAs;
using test_support::Succeeded;

namespace fs = std::filesystem;
using platform::MapEnvironment;

// What the fake engine recorded about its start.
struct Record {
    int pid = 0;
    int pgid = 0;
    int child = 0; // a child the fake engine started, if any
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<std::string> env; // entries in order, "NAME=value"
    // Maps a descriptor number to what it is open on, such as 0 to "/dev/null" or 1 to a text
    // starting with "pipe:".
    std::map<int, std::string> fds;

    // Returns the first entry with exactly this name. The '=' must follow the name directly, so
    // asking for "PORT" does not match "PORTAL=1", and an entry with an empty value yields an
    // empty string rather than nullopt.
    std::optional<std::string> variable(std::string_view name) const {
        for (const std::string& entry : env) {
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                entry[name.size()] == '=')
                return entry.substr(name.size() + 1);
        }
        return std::nullopt;
    }
    // Counts duplicates, which variable() cannot reveal because it stops at the first hit. An
    // inherited variable that was added a second time instead of replaced shows up here as 2.
    int count(std::string_view name) const {
        int n = 0;
        for (const std::string& entry : env)
            n += entry.rfind(std::string(name) + "=", 0) == 0;
        return n;
    }
};

// Reads one "key=value" per line. The keys argv, env and fd may repeat and accumulate, the others
// keep their last value, and unknown keys are ignored. A number that cannot be parsed makes
// std::stoi throw, which fails the test.
Record parse_record(const std::string& text) {
    Record record;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first '=' keeps later ones in the value: "env=PORT=8080" becomes key
        // "env" and value "PORT=8080".
        const auto eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "pid")
            record.pid = std::stoi(value);
        else if (key == "pgid")
            record.pgid = std::stoi(value);
        else if (key == "child")
            record.child = std::stoi(value);
        else if (key == "argv")
            record.argv.push_back(value);
        else if (key == "cwd")
            record.cwd = value;
        else if (key == "env")
            record.env.push_back(value);
        else if (key == "fd")
            record.fds[std::stoi(value.substr(0, value.find(' ')))] = value.substr(value.find(' ') + 1);
    }
    return record;
}

// Polls every 10 ms for up to 10 seconds, since a launch returns without waiting for the engine to
// write its record. A record left by an earlier launch would satisfy it at once, so tests that
// launch and wait in a loop remove the file between rounds.
std::optional<Record> wait_for_record(const fs::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(file))
            return parse_record(test_support::read_file(file));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// The listing includes the descriptor that the directory iterator itself holds. Two snapshots
// still compare equal when nothing leaked, because the kernel hands out the lowest free number:
// with 0 to 2 open both give {0,1,2,3}, while one leaked descriptor turns the second into
// {0,1,2,3,4}.
std::set<int> open_descriptors() {
    std::set<int> result;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        result.insert(std::stoi(entry.path().filename().string()));
    return result;
}

// The state of a process as /proc shows it ('Z' for one that ended and waits to be collected), or 0
// when there is no such process.
char process_state(int pid) {
    const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain some, so the search runs from
    // the end. In "12 (a) b) S 1" the last ')' is followed by a space and then the state, hence
    // the offset of 2.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// ASSERT macros cannot be used in a function that returns a value, so a bad address is recorded as
// a failure and the test goes on with an empty Url.
url::Url parse_url(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_THAT(parsed, Succeeded()) << text;
    return parsed ? *parsed : url::Url{};
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The child inherits this process's environment; keep a key from the outside out of it.
        ::unsetenv("QUORVANE_MASTER_KEY");
        // Set only in the map handed to the launcher, not in the process environment. It brings
        // the status and capture files into m_temp, where temp_file() looks for them.
        m_env.set("TMPDIR", m_temp.path().string());
    }
    // A test that failed half-way must not leave its child running.
    void TearDown() override { (void)stop_engine(&m_mutex); }

    // R/engine/node is a copy of the fake engine, R/engine/server/server.js tells it what to do; the
    // guardian program is in R/lib, as in an installation.
    void lay_out_engine(std::string_view mode = "wait") {
        // copy_file does not create missing folders, so each target folder is made before its
        // copy. Existing files are overwritten, which lets a test call this again to switch the
        // mode.
        fs::create_directories(guardian().parent_path());
        fs::copy_file(QV_GUARDIAN_PROGRAM, guardian(), fs::copy_options::overwrite_existing);
        fs::create_directories(server_dir());
        fs::copy_file(QV_FAKE_ENGINE, node(), fs::copy_options::overwrite_existing);
        fs::permissions(node(), fs::perms::owner_all);
        test_support::write_file(server_script(), std::string(mode) + "\n");
    }

    // A launch whose outcome goes to the status file, as the shell's own launches do.
    Result<LaunchedEngine> launch(std::string_view address = "http://127.0.0.1:47831",
                                  std::optional<std::string> key = std::nullopt) {
        // The callback counts how often the launcher asks for the key, so tests can check that a
        // launch which fails early did not ask at all. Without a key it returns nullopt, as if
        // none could be obtained.
        return recorded(launch_engine_from(root(), m_mutex, parse_url(address), m_env,
                                           [this, key]() -> std::optional<platform::SecretString> {
                                               ++m_key_requests;
                                               if (!key)
                                                   return std::nullopt;
                                               return platform::SecretString(*key);
                                           }));
    }
    // Writes the status line that belongs to the outcome and passes the outcome on unchanged. Some
    // outcomes have no line, and then the previous status file stays as it was.
    Result<LaunchedEngine> recorded(Result<LaunchedEngine> launched) const {
        if (auto line = launch_status_line(launched))
            write_engine_status(m_env, *line);
        return launched;
    }

    const fs::path& root() const { return m_root.path(); }
    fs::path node() const { return root() / "engine" / "node"; }
    fs::path guardian() const { return root() / platform::kGuardianProgram; }
    fs::path server_dir() const { return root() / "engine" / "server"; }
    fs::path server_script() const { return server_dir() / "server.js"; }
    fs::path record_file() const { return server_dir() / "record.txt"; }
    fs::path temp_file(std::string_view name) const { return m_temp.path() / name; }
    std::string status() const { return test_support::read_file(temp_file(kEngineStatusFile)); }

    test_support::TempDir m_root;
    test_support::TempDir m_temp;
    MapEnvironment m_env;
    // The slot that a launch fills and a stop empties. What it holds is the guardian process, not
    // the engine, so its pid differs from the one in the engine's record.
    EngineMutex m_mutex;
    // How many times a launch asked for the master key, summed over the whole test.
    int m_key_requests = 0;
};

TEST_F(LauncherTest, StartsTheRuntimeWithTheEngineContract) {
    lay_out_engine();
    ::setenv("QV_INHERITED_BY_ENGINE", "yes", 1);
    ::setenv("NODE_ENV", "development", 1); // replaced, not doubled
    // A descriptor some careless library left inheritable must not reach the engine.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so it would survive an exec by default. The check for exactly
    // three descriptors further down fails if it reaches the engine.
    ASSERT_GE(leaky, 0);
    const fs::path cwd_before = fs::current_path();

    ASSERT_TRUE(launch("http://127.0.0.1:8080/"));
    ::close(leaky);
    ::unsetenv("NODE_ENV");
    EXPECT_EQ(fs::current_path(), cwd_before) << "the shell's own working directory must not move";

    auto record = wait_for_record(record_file());
    ASSERT_TRUE(record);
    // The pid reported is the one the engine recorded about itself, not that of the guardian in
    // between.
    EXPECT_EQ(status(), "spawned ok: pid=" + std::to_string(record->pid));
    EXPECT_EQ(record->pgid, record->pid) << "the engine leads a process group of its own";
    EXPECT_EQ(record->argv, (std::vector<std::string>{node().string(), "server.js"}));
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link, while the recorded working directory may be the resolved path.
    EXPECT_EQ(fs::canonical(record->cwd), fs::canonical(server_dir()));
    EXPECT_EQ(record->variable("PORT"), "8080");
    EXPECT_EQ(record->variable("HOSTNAME"), "127.0.0.1");
    EXPECT_EQ(record->variable("NODE_ENV"), "production");
    EXPECT_EQ(record->count("NODE_ENV"), 1);
    EXPECT_EQ(record->variable("QUORVANE_DESKTOP"), "1");
    EXPECT_EQ(record->variable("QV_INHERITED_BY_ENGINE"), "yes");
    EXPECT_FALSE(record->variable("QUORVANE_MASTER_KEY")) << "no key was obtained";
    EXPECT_EQ(m_key_requests, 1);

    // Exactly the three standard streams: the null device, and the pipes through which the guardian
    // fills the capture files.
    ASSERT_EQ(record->fds.size(), 3u) << test_support::read_file(record_file());
    EXPECT_EQ(record->fds[0], "/dev/null");
    EXPECT_TRUE(record->fds[1].starts_with("pipe:")) << record->fds[1];
    EXPECT_TRUE(record->fds[2].starts_with("pipe:")) << record->fds[2];
    // Separate pipes keep the two streams apart; a shared one would mix error output into the
    // stdout file.
    EXPECT_NE(record->fds[1], record->fds[2]);

    // Stopping comes before the capture files are read, as the guardian may still be passing on
    // output until then.
    EXPECT_TRUE(stop_engine(&m_mutex));
    EXPECT_EQ(process_state(record->pid), 0) << "killed and collected";
    EXPECT_EQ(test_support::read_file(temp_file(kEngineStdoutFile)), "fake engine output\n");
    EXPECT_EQ(test_support::read_file(temp_file(kEngineStderrFile)), "fake engine error output\n");
}

TEST_F(LauncherTest, PortComesFromTheAddressAndHostnameIsAlwaysTheLoopback) {
    // The port expected for each address. An address whose parsed form carries no port falls back
    // to 47831, which also covers port 80 with http and port 443 with https.
    struct Case {
        const char* address;
        const char* port;
    } cases[] = {
        {"http://127.0.0.1:8080/", "8080"},  {"http://127.0.0.1/", "47831"},
        {"http://127.0.0.1:80/", "47831"}, // the parser drops the scheme's default port
        {"http://localhost:9000/", "9000"},  {"http://[::1]:9001/", "9001"},
        {"https://127.0.0.1:443/", "47831"},
    };
    lay_out_engine();
    // Each round starts with PORT=1 in the inherited environment. The recorded value shows that
    // the launcher's port wins, and the count of 1 that the inherited entry was replaced.
    for (const Case& c : cases) {
        ::setenv("PORT", "1", 1);
        ASSERT_TRUE(launch(c.address)) << c.address;
        ::unsetenv("PORT");
        auto record = wait_for_record(record_file());
        ASSERT_TRUE(record) << c.address;
        EXPECT_EQ(record->variable("PORT"), c.port) << c.address;
        EXPECT_EQ(record->count("PORT"), 1) << c.address;
        EXPECT_EQ(record->variable("HOSTNAME"), "127.0.0.1") << c.address;
        EXPECT_TRUE(stop_engine(&m_mutex));
        // Otherwise the next round would find this record at once and check the wrong port.
        fs::remove(record_file());
    }
}

TEST_F(LauncherTest, MasterKeyReachesTheEngineAndNothingElse) {
    lay_out_engine();
    // Ends in two bytes outside ASCII, so the comparison below also shows that the key passes
    // through byte for byte.
    const std::string key = "k3y-7d1b0c5e9a4f4a8c8f0e2b6d3c1a9e7f-\xc3\xa9";
    ::setenv("QUORVANE_MASTER_KEY", "inherited-key", 1);
    ASSERT_TRUE(launch("http://127.0.0.1:47831", key));
    ::unsetenv("QUORVANE_MASTER_KEY");
    auto record = wait_for_record(record_file());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->variable("QUORVANE_MASTER_KEY"), key);
    EXPECT_EQ(record->count("QUORVANE_MASTER_KEY"), 1);
    EXPECT_EQ(m_key_requests, 1);
    EXPECT_TRUE(stop_engine(&m_mutex));
    // Looks through every file in the temporary folder, status and capture files included.
    // Searching for the first four characters alone also catches a key that was cut short.
    for (const auto& entry : fs::directory_iterator(m_temp.path()))
        EXPECT_EQ(test_support::read_file(entry.path()).find("k3y-"), std::string::npos) << entry.path();
}

TEST_F(LauncherTest, EachLaunchEmptiesTheCaptureFiles) {
    lay_out_engine("exit");
    // The filler is far longer than the real output. Writing over it without truncating would
    // leave 4077 of the 4096 bytes behind the 19 of "fake engine output\n", and appending would
    // leave them all in front, so the exact comparison catches both.
    test_support::write_file(temp_file(kEngineStdoutFile), std::string(4096, 'o'));
    test_support::write_file(temp_file(kEngineStderrFile), std::string(4096, 'e'));
    ASSERT_TRUE(launch());
    ASSERT_TRUE(wait_for_record(record_file()));
    EXPECT_TRUE(stop_engine(&m_mutex)); // collects the child, so its output is complete
    EXPECT_EQ(test_support::read_file(temp_file(kEngineStdoutFile)), "fake engine output\n");
    EXPECT_EQ(test_support::read_file(temp_file(kEngineStderrFile)), "fake engine error output\n");
}

TEST_F(LauncherTest, UnusableCaptureFileStartsNothingAndWritesNoStatus) {
    lay_out_engine();
    for (std::string_view blocked : {kEngineStdoutFile, kEngineStderrFile}) {
        // A folder under the file's name cannot be opened for writing, not even by root. Blocking
        // each name in turn covers a failure both before and after the other file could be opened.
        fs::create_directory(temp_file(blocked));
        // Puts an earlier status in place, so the check can tell an untouched file from one that
        // was emptied or rewritten.
        test_support::write_file(temp_file(kEngineStatusFile),
                                 "url=http://127.0.0.1:47831 local=true healthy=false\n");
        const auto descriptors = open_descriptors();

        EXPECT_THAT(launch(), FailedAs(EngineError::CaptureFileUnusable)) << blocked;
        EXPECT_EQ(status(), "url=http://127.0.0.1:47831 local=true healthy=false\n") << blocked;
        EXPECT_FALSE(stop_engine(&m_mutex)) << "nothing was put into the slot";
        EXPECT_EQ(open_descriptors(), descriptors) << "the capture file that did open is closed again";
        fs::remove(temp_file(blocked));
    }
    // A wrongly started engine needs a moment to write its record; checking at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(record_file())) << "no engine was started";
}

// Something another user planted at a capture file's name gets none of the engine's output and does not
// keep it from starting: the engine writes to the null device instead.
TEST_F(LauncherTest, PlantedCaptureFileIsLeftAloneAndTheEngineStillStarts) {
    lay_out_engine();
    for (const std::string_view name : {kEngineStdoutFile, kEngineStderrFile}) {
        for (const test_support::Planted kind : test_support::all_planted_kinds()) {
            if (kind == test_support::Planted::OtherUsersFile && ::geteuid() != 0)
                continue; // only root can make a file another user's
            SCOPED_TRACE(std::string(name) + " " + test_support::describe(kind));
            // Both files go, not just the one under test, so that planting finds a free name and
            // the other stream starts without leftovers from the round before.
            for (const std::string_view capture : {kEngineStdoutFile, kEngineStderrFile})
                fs::remove(temp_file(capture));
            const fs::path path = temp_file(name);
            const fs::path victim = test_support::plant(kind, path);

            ASSERT_TRUE(launch());
            auto record = wait_for_record(record_file());
            ASSERT_TRUE(record);
            // Descriptor 1 belongs to stdout and 2 to stderr; only the stream whose file was
            // planted is checked for the null device.
            EXPECT_EQ(record->fds[name == kEngineStdoutFile ? 1 : 2], "/dev/null");
            EXPECT_TRUE(stop_engine(&m_mutex));
            // Checked after the stop, when the engine can no longer write anything to the planted
            // path.
            EXPECT_TRUE(test_support::planted_untouched(kind, path, victim));
            fs::remove(record_file());
            fs::remove(path);
            fs::remove(victim);
        }
    }
}

// The same fixture launches again and again while the files change underneath, so a result
// remembered from an earlier launch would give a wrong status line. Empty files are enough, as
// only their existence is reported.
TEST_F(LauncherTest, MissingEngineFilesAreReportedFromAFreshLook) {
    struct Case {
        bool node;
        bool server;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        fs::remove_all(root() / "engine");
        fs::create_directories(server_dir());
        if (c.node)
            test_support::write_file(node(), "");
        if (c.server)
            test_support::write_file(server_script(), "");
        EXPECT_THAT(launch(), FailedAs(EngineError::FilesMissing));
        EXPECT_EQ(status(), "missing files: resource_dir=" + root().string() +
                                " node_exists=" + (c.node ? "true" : "false") +
                                " server_exists=" + (c.server ? "true" : "false"));
    }
    // A link to nothing cannot be queried, so it does not exist.
    fs::remove(node());
    // The last case left server.js in place without a node, which is why the status expects
    // server_exists=true and the dangling link alone decides the outcome.
    fs::create_symlink(root() / "nowhere", node());
    EXPECT_THAT(launch(), FailedAs(EngineError::FilesMissing));
    EXPECT_EQ(status(),
              "missing files: resource_dir=" + root().string() + " node_exists=false server_exists=true");

    EXPECT_EQ(m_key_requests, 0) << "the key is obtained only for a launch that can go ahead";
    EXPECT_FALSE(stop_engine(&m_mutex));
}

TEST_F(LauncherTest, NoResourceFolderIsReportedWithItsReason) {
    // An error takes the place of the resource folder, as when the lookup of the running
    // executable fails. Its text has to arrive in the status line word for word, and the key must
    // not be requested.
    EXPECT_THAT(
        recorded(launch_engine_from(make_error("cannot resolve /proc/self/exe: No such file or directory"),
                                    m_mutex, parse_url("http://127.0.0.1:47831"), m_env,
                                    [this] {
                                        ++m_key_requests;
                                        return std::optional<platform::SecretString>();
                                    })),
        FailedAs(EngineError::NoResourceFolder));
    EXPECT_EQ(status(), "resource_dir err: cannot resolve /proc/self/exe: No such file or directory");
    EXPECT_EQ(m_key_requests, 0);
}

TEST_F(LauncherTest, RuntimeThatCannotBeExecutedIsASpawnError) {
    // Each case spoils a complete layout in one way. The error is the system's text for the failed
    // start; nullptr stands for the guardian case, whose text contains a path known only at run
    // time.
    struct Case {
        const char* what;
        std::function<void()> make_node;
        const char* error;
    } cases[] = {
        {"not executable", [&] { fs::permissions(node(), fs::perms::owner_read | fs::perms::owner_write); },
         "Permission denied"},
        {"a folder",
         [&] {
             fs::remove(node());
             fs::create_directory(node());
         },
         "Permission denied"},
        {"not a program",
         [&] {
             fs::remove_all(node());
             // The literal is split because 'E' is a hexadecimal digit: written as one string, the
             // escape would take it in and no longer mean the single byte 0x7f.
             test_support::write_file(node(), "\x7f"
                                              "ELF but not really");
             fs::permissions(node(), fs::perms::owner_all);
         },
         "Exec format error"},
        // No silent start without the guardian: an engine started so could outlive the shell.
        {"started without its guardian", [&] { fs::remove(guardian()); }, nullptr},
    };
    for (const Case& c : cases) {
        // One case leaves a folder where node should be, and copy_file cannot replace a folder
        // with a file. Removing the tree first gives every case a sound layout to spoil.
        fs::remove_all(root() / "engine");
        lay_out_engine();
        c.make_node();
        // Taken after the layout is spoiled and just before the launch, so any difference
        // afterwards comes from the launch alone.
        const auto descriptors = open_descriptors();
        EXPECT_THAT(launch(), FailedAs(EngineError::SpawnFailed)) << c.what;
        const std::string error =
            c.error ? c.error : "guardian " + guardian().string() + ": No such file or directory";
        EXPECT_EQ(status(), "spawn err: node=" + node().string() + " server=" + server_script().string() +
                                " err=" + error)
            << c.what;
        EXPECT_EQ(open_descriptors(), descriptors) << c.what << ": the capture files are closed again";
        EXPECT_FALSE(stop_engine(&m_mutex)) << c.what;
    }
}

TEST_F(LauncherTest, PublicLaunchLooksBesideTheRunningExecutable) {
    // The test binary's folder has no engine in it.
    const fs::path own_folder = fs::canonical("/proc/self/exe").parent_path();
    // A precondition of the test: with an engine folder here, the launch could find files and the
    // expected status would be wrong.
    ASSERT_FALSE(fs::exists(own_folder / "engine"));
    EXPECT_THAT(recorded(launch_engine(m_mutex, parse_url("http://127.0.0.1:47831"), m_env,
                                       [] { return std::optional<platform::SecretString>(); })),
                FailedAs(EngineError::FilesMissing));
    EXPECT_EQ(status(), "missing files: resource_dir=" + own_folder.string() +
                            " node_exists=false server_exists=false");
}

TEST_F(LauncherTest, StopEngine) {
    EXPECT_THAT(stop_engine(nullptr), FailedAs(EngineError::NotRunning)) << "never registered";
    EXPECT_THAT(stop_engine(&m_mutex), FailedAs(EngineError::NotRunning)) << "nothing launched";

    lay_out_engine();
    ASSERT_TRUE(launch());
    auto record = wait_for_record(record_file());
    ASSERT_TRUE(record);
    // The state is read before the stop to prove there was a live process to end; otherwise the 0
    // expected afterwards could come from an engine that had already gone.
    const char state = process_state(record->pid);
    EXPECT_TRUE(state != 0 && state != 'Z') << "running before the stop, state " << state;
    EXPECT_TRUE(stop_engine(&m_mutex));
    EXPECT_EQ(process_state(record->pid), 0);
    EXPECT_FALSE(stop_engine(&m_mutex)) << "the second call finds the slot empty";
}

// A launch while the slot holds an engine stops its own engine again, as two engines would fight over
// one port; the status file says that it spawned, as it did.
TEST_F(LauncherTest, LaunchIntoAHeldSlotStopsItsOwnEngineAgain) {
    lay_out_engine();
    ASSERT_TRUE(launch());
    auto first = wait_for_record(record_file());
    ASSERT_TRUE(first);
    EXPECT_THAT(launch(), FailedAs(EngineError::SlotTaken));
    EXPECT_TRUE(status().starts_with("spawned ok: pid=")) << status();
    // A different pid shows that the second launch really started a process before the slot turned
    // it away, rather than being refused up front.
    EXPECT_NE(status(), "spawned ok: pid=" + std::to_string(first->pid));
    const char state = process_state(first->pid);
    EXPECT_TRUE(state != 0 && state != 'Z') << "the engine in the slot keeps running, state " << state;
    EXPECT_TRUE(stop_engine(&m_mutex));
    // One stop is enough to empty the slot, so the second engine was not kept there beside the
    // first.
    EXPECT_THAT(stop_engine(&m_mutex), FailedAs(EngineError::NotRunning));
}

// An engine that ends by itself is collected by its guardian, which then ends too: the child the slot
// holds says so through its process descriptor, and stays there, ended but not collected, until someone
// takes it out.
TEST_F(LauncherTest, StopEngineCollectsAChildThatAlreadyEnded) {
    lay_out_engine("exit");
    ASSERT_TRUE(launch());
    auto record = wait_for_record(record_file());
    ASSERT_TRUE(record);
    // Taken out of the slot so that the test can watch the process itself. It is put back further
    // down, because stop_engine() only acts on what the slot holds.
    std::optional<platform::ChildProcess> guardian = m_mutex.take();
    ASSERT_TRUE(guardian);
    ASSERT_GE(guardian->pidfd(), 0);
    // A process descriptor becomes readable when its process ends, so this waits for the end
    // without collecting it. The poll returns 1 when that happens and 0 after 10 seconds.
    pollfd ended{guardian->pidfd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 10000), 1) << "the guardian did not end with its engine";
    EXPECT_EQ(process_state(record->pid), 0) << "the guardian collected the engine";
    EXPECT_EQ(process_state(guardian->pid()), 'Z');
    siginfo_t info{};
    // WNOWAIT reads the exit status but leaves the process to be collected, which the later stop
    // still has to do. WNOHANG keeps the call from blocking.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(guardian->pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0) << "the engine's own exit code";
    // An empty result from put() means that the slot accepted the process.
    ASSERT_FALSE(m_mutex.put(std::move(*guardian)).has_value());
    EXPECT_TRUE(stop_engine(&m_mutex));
    // The pid comes from the waitid result because the ChildProcess object has been moved from by
    // now.
    EXPECT_EQ(process_state(info.si_pid), 0);
}

// Whether a process is gone (or ended and waiting to be collected by whoever inherited it).
bool ended(int pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char state;
    // The state is read before the deadline is looked at, so the result rests on a reading made in
    // the last pass. A process still running after 10 seconds gives false.
    while ((state = process_state(pid)) != 0 && state != 'Z' && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return state == 0 || state == 'Z';
}

// A stop asks the engine's whole group to end, and kills what does not.
TEST_F(LauncherTest, StopAsksTheGroupToEndAndKillsWhatStays) {
    // The mode is written to server.js. The flag says whether terminated.txt, the engine's trace
    // of the request, is expected after the stop.
    struct Case {
        const char* mode;
        bool asked; // the engine saw the termination request
    } cases[] = {{"term", true}, {"child", false}, {"stubborn", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        lay_out_engine(c.mode);
        fs::remove(record_file());
        // The "term" round leaves this file behind; without the removal the later rounds would
        // find it and fail.
        fs::remove(server_dir() / "terminated.txt");
        ASSERT_TRUE(launch());
        auto record = wait_for_record(record_file());
        ASSERT_TRUE(record);
        EXPECT_TRUE(stop_engine(&m_mutex));
        EXPECT_EQ(process_state(record->pid), 0) << "the engine is collected";
        // Only a mode that starts a child records its pid; 0 means there is none. That child is
        // not this process's to collect, so its entry may linger as 'Z' and ended() waits instead
        // of demanding 0 at once.
        if (record->child != 0) {
            EXPECT_TRUE(ended(record->child)) << "the engine's own child outlived the stop";
        }
        EXPECT_EQ(fs::exists(server_dir() / "terminated.txt"), c.asked);
    }
}

TEST_F(LauncherTest, RacingStopsStopTheChildOnce) {
    lay_out_engine();
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(launch());
        // The barrier releases both threads together, so that their calls overlap as closely as
        // possible. Five rounds give the race more chances to show.
        std::barrier start(2);
        std::atomic<int> stopped{0};
        auto stopper = [&] {
            start.arrive_and_wait();
            stopped += stop_engine(&m_mutex) ? 1 : 0;
        };
        std::thread a(stopper);
        std::thread b(stopper);
        a.join();
        b.join();
        // Exactly one thread may take the child out of the slot; the other must find it empty. A
        // sum of 2 would mean a double stop, and 0 would leave the engine running and the slot
        // taken for the next round.
        EXPECT_EQ(stopped, 1);
    }
}

// The real runtime with the sample engine, laid out by the build in the app folder as an installation
// holds it.
TEST_F(LauncherTest, SampleEngineBecomesHealthyAndStops) {
    const fs::path app(QV_APP_DIR);
    ASSERT_TRUE(fs::exists(app / "engine" / "node")) << "the build lays out the sample engine";
    const int port = test_support::unused_port();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    const fs::path start_record = m_temp.path() / "start.json";
    ::setenv("SAMPLE_ENGINE_START_RECORD", start_record.c_str(), 1);
    const std::string key = "sample-engine-test-key-0123456789abcdef";

    // Nothing may answer on this port yet, or a healthy reply later would not prove that this
    // engine came up.
    EXPECT_FALSE(probe_health(address));
    // The outcome is kept in a variable rather than asserted here, because a failing ASSERT
    // returns from the test and would skip the unsetenv that follows.
    const bool launched = recorded(launch_engine_from(app, m_mutex, parse_url(address), m_env, [&] {
                              return std::optional<platform::SecretString>(std::in_place, key);
                          })).has_value();
    ::unsetenv("SAMPLE_ENGINE_START_RECORD");
    ASSERT_TRUE(launched) << status();

    bool healthy = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The probe runs before the deadline is checked, so at least one attempt is made. The runtime
    // needs time before it listens, and failed probes are expected until then.
    while (!(healthy = probe_health(address).has_value()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(healthy) << test_support::read_file(temp_file(kEngineStderrFile));

    const std::string record = test_support::read_file(start_record);
    EXPECT_NE(record.find("\"PORT\": \"" + std::to_string(port) + "\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"NODE_ENV\": \"production\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"QUORVANE_DESKTOP\": \"1\""), std::string::npos) << record;
    // The start record states only that a key was set and how long it is, here 39 characters. This
    // proves delivery while the search below can still demand that the key itself appears in none
    // of the files.
    EXPECT_NE(record.find("\"masterKeySet\": true"), std::string::npos) << record;
    EXPECT_NE(record.find("\"masterKeyLength\": " + std::to_string(key.size())), std::string::npos) << record;
    EXPECT_NE(record.find("\"cwd\": \"" + (app / "engine" / "server").string() + "\""), std::string::npos)
        << record;
    for (const fs::path& file : {start_record, temp_file(kEngineStatusFile), temp_file(kEngineStdoutFile),
                                 temp_file(kEngineStderrFile)})
        EXPECT_EQ(test_support::read_file(file).find(key), std::string::npos) << file;

    EXPECT_TRUE(stop_engine(&m_mutex));
    // The port must fall silent again, which shows that the process serving it is gone and not
    // merely taken out of the slot.
    EXPECT_FALSE(probe_health(address));
}

} // namespace
} // namespace quorvane::engine
