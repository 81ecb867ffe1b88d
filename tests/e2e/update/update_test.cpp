// The signed self-update end to end: an installed copy of a 1.0.7 test build finds 1.0.8 on a real
// HTTPS server (test CA, loopback), verifies its Minisign signature, stops its engine, swaps its
// installation folder, ends with code 0, and the relaunch script starts the new executable, which finds
// no update. The installation's folder name is hostile to shells, so a script that pasted the path
// into its text would break or run the embedded commands.

#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/fixture.h"

namespace qv::e2e {
namespace {

const fs::path kKeys = QV_UPDATE_KEYS;
const fs::path kApps = QV_UPDATE_APPS;
constexpr int kPort = QV_UPDATE_PORT;

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Packages one test build with scripts/release.sh, as a release is made.
void release(const std::string& version, const fs::path& engine, const fs::path& out) {
    run(quote(std::string(QV_SOURCE_DIR) + "/scripts/release.sh") + " --app-dir " +
        quote((kApps / ("app-" + version)).string()) + " --engine " + quote(engine.string()) + " --key " +
        quote((kKeys / "test.key").string()) + " --version " + version + " --notes " +
        quote("Notes with \"quotes\" and 'apostrophes'") + " --base-url https://127.0.0.1:" +
        std::to_string(kPort) + " --out " + quote(out.string()) + " >/dev/null");
}

std::vector<std::string> log_messages(const fs::path& log) {
    std::vector<std::string> messages;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
        const auto end = line.find("] ");
        messages.push_back(line.starts_with("[") && end != std::string::npos ? line.substr(end + 2)
                                                                             : "malformed: " + line);
    }
    return messages;
}

// Live processes whose executable is `exe`. Zombies (children of this process, which is the first of
// its process namespace and so inherits every orphan) are collected on the way.
std::vector<int> processes_running(const fs::path& exe) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path() / "exe", error);
        if (!error && target == exe && process_alive(std::stoi(name)))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

class UpdateTest : public ShellTest {
protected:
    // An engine folder as a release ships it: a runtime (here a small launcher of this machine's
    // Node.js) and the sample engine's server.
    fs::path engine_folder() {
        const fs::path engine = m_scratch.root() / "engine-src";
        fs::create_directories(engine / "server");
        fs::copy_file(fs::path(QV_SOURCE_DIR) / "sample-engine" / "server.js",
                      engine / "server" / "server.js");
        write_file(engine / "node", "#!/bin/sh\nexec " + quote(QV_NODE) + " \"$@\"\n");
        fs::permissions(engine / "node", fs::perms(0755));
        return engine;
    }
};

TEST_F(UpdateTest, InstalledCopyUpdatesItselfStopsItsEngineAndRelaunchesAsTheNewVersion) {
    const fs::path engine = engine_folder();
    const fs::path served = m_scratch.root() / "served";
    release("1.0.7", engine, m_scratch.root() / "release-1.0.7");
    release("1.0.8", engine, served);
    ASSERT_TRUE(fs::exists(served / "quorvane-desktop-1.0.8-linux-x86_64.tar.gz"));
    const auto manifest = nlohmann::json::parse(read_file(served / "latest.json"));
    EXPECT_EQ(manifest["version"], "1.0.8");
    EXPECT_EQ(manifest["notes"], "Notes with \"quotes\" and 'apostrophes'");

    // The installed copy: the 1.0.7 package unpacked into a folder whose name is hostile to shells.
    const fs::path parent = m_scratch.root() / "opt";
    const fs::path installation = parent / "Quorvane 'q\" $(touch pwned) `touch pwned2` ;x\nline";
    fs::create_directories(installation);
    run("tar -xzf " +
        quote((m_scratch.root() / "release-1.0.7" / "quorvane-desktop-1.0.7-linux-x86_64.tar.gz").string()) +
        " -C " + quote(installation.string()));
    const fs::path executable = installation / "quorvane-desktop";
    const std::string new_executable = read_file(kApps / "app-1.0.8" / "quorvane-desktop");
    ASSERT_NE(read_file(executable), new_executable);

    Process server(node_executable(),
                   {(fs::path(QV_SOURCE_DIR) / "tests" / "e2e" / "update" / "https_server.js").string(),
                    served.string(), std::to_string(kPort), (kKeys / "server.key").string(),
                    (kKeys / "server.pem").string()},
                   m_scratch.environment(), m_scratch.root(), m_scratch.root() / "https-server");
    ASSERT_TRUE(wait_until([&] { return port_open("127.0.0.1", kPort); }, 20s)) << server.output();

    const fs::path reports = m_scratch.root() / "engine-reports";
    fs::create_directories(reports);
    App& app = start_app(sample_engine_reporting(reports), executable);
    const fs::path log = m_scratch.tmp() / "quorvane-updater.log";

    // The old shell ends by itself, with code 0, once the new installation is in place.
    EXPECT_EQ(wait_for_exit_code(app, 120s), 0);
    EXPECT_EQ(log_messages(log), (std::vector<std::string>{"update available: v1.0.8 -> downloading",
                                                           "engine stopped for install", "installing..."}));
    const auto start_record = nlohmann::json::parse(read_file(reports / "engine-start.json"), nullptr, false);
    ASSERT_TRUE(start_record.is_object()) << "the engine did not start";
    EXPECT_FALSE(process_alive(start_record["pid"].get<int>())) << "the engine outlived the install";

    // The folder was swapped: the new executable in place, nothing left beside it.
    EXPECT_EQ(read_file(executable), new_executable);
    std::vector<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(parent))
        beside.push_back(entry.path());
    EXPECT_EQ(beside, std::vector<fs::path>{installation});

    // About 14 s later the relaunch script starts the new executable, which checks and finds no update.
    EXPECT_TRUE(wait_until([&] { return log_messages(log).size() >= 4; }, 90s, 250ms));
    const auto messages = log_messages(log);
    ASSERT_EQ(messages.size(), 4u) << read_file(log);
    EXPECT_EQ(messages[3], "no update");
    const auto relaunched = processes_running(executable);
    EXPECT_EQ(relaunched.size(), 1u);
    for (int pid : relaunched)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return processes_running(executable).empty(); }, 30s));

    // Nothing in the folder's name ran as a command, here or in the script's folder.
    for (const fs::path& folder : {m_scratch.root(), parent, fs::path("/")}) {
        EXPECT_FALSE(fs::exists(folder / "pwned")) << folder;
        EXPECT_FALSE(fs::exists(folder / "pwned2")) << folder;
    }
    // Two checks of the manifest and one download of the package.
    const std::string requests = server.output();
    std::size_t manifests = 0;
    for (std::size_t at = requests.find("GET /latest.json"); at != std::string::npos;
         at = requests.find("GET /latest.json", at + 1))
        ++manifests;
    EXPECT_EQ(manifests, 2u) << requests;
}

} // namespace
} // namespace qv::e2e
