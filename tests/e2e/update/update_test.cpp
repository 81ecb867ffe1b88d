// The signed self-update end to end: an installed copy of a 1.0.7 test build finds 1.0.8 on a real
// HTTPS server (test CA, loopback), verifies its Minisign signature, stops its engine, swaps its
// installation folder, ends with code 0, and the relaunch script starts the new executable, which finds
// no update, confirms its start and so lets the previous installation go. The installation's folder
// name is hostile to shells, so a script that pasted the path into its text would break or run the
// embedded commands. Packages that must not be installed, and a new build that cannot start, leave
// the user with a running shell and engine.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "desktop/fixture.h"

namespace qv::e2e {
namespace {

const fs::path kKeys = QV_UPDATE_KEYS;
const fs::path kApps = QV_UPDATE_APPS;
constexpr int kPort = QV_UPDATE_PORT;
// A length no generated key has, so the engine's record shows which key it got.
const std::string kOverrideKey = "override key of thirty-seven bytes...";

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

// The nice value of a live process (the 19th field of its stat line).
int nice_of(int pid) {
    const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 19 && fields >> field; ++index) {
    }
    return std::stoi(field);
}

// Every name in `folder`, sorted.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
    // Node.js) and the sample engine's server with the page API's module it serves.
    fs::path engine_folder() {
        const fs::path engine = m_scratch.root() / "engine-src";
        if (fs::exists(engine))
            return engine;
        fs::create_directories(engine / "server");
        fs::copy_file(fs::path(QV_SOURCE_DIR) / "sample-engine" / "server.js",
                      engine / "server" / "server.js");
        fs::copy_file(fs::path(QV_SOURCE_DIR) / "page-api" / "quorvane-page-api.js",
                      engine / "server" / "quorvane-page-api.js");
        write_file(engine / "node", "#!/bin/sh\nexec " + quote(QV_NODE) + " \"$@\"\n");
        fs::permissions(engine / "node", fs::perms(0755));
        return engine;
    }

    // The release of `version` unpacked into `installation`, as a user installs it.
    void install(const std::string& version, const fs::path& installation) {
        const fs::path out = m_scratch.root() / ("release-" + version);
        if (!fs::exists(out))
            release(version, engine_folder(), out);
        fs::create_directories(installation);
        run("tar -xzf " + quote((out / ("quorvane-desktop-" + version + "-linux-x86_64.tar.gz")).string()) +
            " -C " + quote(installation.string()));
    }

    // Signs `package` with the test key and the trusted comment `fields`, and offers it in `served` as
    // `offered`.
    void offer(const fs::path& package, const std::string& offered, const std::string& fields,
               const fs::path& served) {
        fs::create_directories(served);
        const fs::path file = served / package.filename();
        if (package != file)
            fs::copy_file(package, file, fs::copy_options::overwrite_existing);
        run("minisign -S -s " + quote((kKeys / "test.key").string()) + " -m " + quote(file.string()) +
            " -x " + quote(file.string() + ".minisig") + " -t " + quote(fields) + " </dev/null >/dev/null");
        run("base64 -w0 " + quote(file.string() + ".minisig") + " >" + quote(file.string() + ".b64"));
        const nlohmann::json manifest = {
            {"version", offered},
            {"platforms",
             {{"linux-x86_64-tarball",
               {{"url", "https://127.0.0.1:" + std::to_string(kPort) + "/" + file.filename().string()},
                {"signature", read_file(file.string() + ".b64")}}}}}};
        write_file(served / "latest.json", manifest.dump());
    }

    std::unique_ptr<Process> serve(const fs::path& served) {
        auto server = std::make_unique<Process>(
            node_executable(),
            std::vector<std::string>{
                (fs::path(QV_SOURCE_DIR) / "tests" / "e2e" / "update" / "https_server.js").string(),
                served.string(), std::to_string(kPort), (kKeys / "server.key").string(),
                (kKeys / "server.pem").string()},
            m_scratch.environment(), m_scratch.root(), m_scratch.root() / "https-server");
        EXPECT_TRUE(wait_until([&] { return port_open("127.0.0.1", kPort); }, 20s)) << server->output();
        return server;
    }

    fs::path log_path() { return m_scratch.tmp() / "quorvane-updater.log"; }

    // The shell's environment: its engine on a free port (an engine of another test run on the
    // default one would answer instead), reporting its start into `reports`, with the master key given.
    Env shell_env(const fs::path& reports) {
        Env env = sample_engine_reporting(reports);
        if (m_engine_port == 0)
            m_engine_port = free_port();
        env["QUORVANE_URL"] = "http://127.0.0.1:" + std::to_string(m_engine_port) + "/";
        env["QUORVANE_MASTER_KEY"] = kOverrideKey;
        return env;
    }
    int m_engine_port = 0;

    // Waits for the log to hold `count` lines.
    std::vector<std::string> wait_for_log(std::size_t count, Clock::duration timeout) {
        wait_until([&] { return log_messages(log_path()).size() >= count; }, timeout, 250ms);
        return log_messages(log_path());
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
    App& app = start_app(shell_env(reports), executable);
    const fs::path log = log_path();

    // The old shell ends by itself, with code 0, once the new installation is in place.
    EXPECT_EQ(wait_for_exit_code(app, 120s), 0);
    EXPECT_EQ(log_messages(log), (std::vector<std::string>{"update available: v1.0.8 -> downloading",
                                                           "engine stopped for install", "installing..."}));
    const auto start_record = nlohmann::json::parse(read_file(reports / "engine-start.json"), nullptr, false);
    ASSERT_TRUE(start_record.is_object()) << "the engine did not start";
    EXPECT_FALSE(process_alive(start_record["pid"].get<int>())) << "the engine outlived the install";

    // The folder was swapped: the new executable in place; beside it the previous installation and
    // the marker that the new build has not confirmed its start yet.
    EXPECT_EQ(read_file(executable), new_executable);
    EXPECT_EQ(entries_of(parent).size(), 3u) << ::testing::PrintToString(entries_of(parent));

    // About 14 s later the relaunch script starts the new executable, which checks and finds no update.
    EXPECT_TRUE(wait_until([&] { return log_messages(log).size() >= 4; }, 90s, 250ms));
    const auto messages = log_messages(log);
    ASSERT_EQ(messages.size(), 4u) << read_file(log);
    EXPECT_EQ(messages[3], "no update");
    const auto relaunched = processes_running(executable);
    ASSERT_EQ(relaunched.size(), 1u);
    // Its start confirmed, the previous installation goes.
    EXPECT_TRUE(wait_until([&] { return entries_of(parent).size() == 1; }, 30s))
        << ::testing::PrintToString(entries_of(parent));
    // At normal priority, not the update check's, and with the key it was started with, which no
    // command line carries.
    EXPECT_EQ(nice_of(relaunched[0]), 0);
    const auto second_start = nlohmann::json::parse(read_file(reports / "engine-start.json"), nullptr, false);
    ASSERT_TRUE(second_start.is_object());
    EXPECT_NE(second_start["pid"], start_record["pid"]) << "the relaunched shell started no engine";
    EXPECT_EQ(nice_of(second_start["pid"].get<int>()), 0);
    EXPECT_EQ(second_start["masterKeyLength"], kOverrideKey.size());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const std::string& argument : process_cmdline(std::stoi(name)))
            EXPECT_EQ(argument.find(kOverrideKey), std::string::npos) << name;
    }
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

// A manifest offering 9.9.9 with the properly signed 1.0.7 package, to an installed 1.0.8: refused
// before anything is stopped, and at the next start skipped without another download.
TEST_F(UpdateTest, BackwardsPackageIsRefusedAndNotTriedAgain) {
    const fs::path installation = m_scratch.root() / "opt" / "quorvane";
    install("1.0.8", installation);
    const fs::path installed = installation / "quorvane-desktop";
    const std::string before = read_file(installed);
    const fs::path served = m_scratch.root() / "served";
    const fs::path old_release = m_scratch.root() / "old-release";
    release("1.0.7", engine_folder(), old_release);
    // The release as it was signed, its manifest rewritten to offer it as a newer version.
    fs::create_directories(served);
    const std::string name = "quorvane-desktop-1.0.7-linux-x86_64.tar.gz";
    fs::copy_file(old_release / name, served / name);
    auto manifest = nlohmann::json::parse(read_file(old_release / "latest.json"));
    manifest["version"] = "9.9.9";
    write_file(served / "latest.json", manifest.dump());
    auto server = serve(served);

    const fs::path reports = m_scratch.root() / "engine-reports";
    fs::create_directories(reports);
    const std::string refused =
        "download failed: package refused: signed as version 1.0.7, but the manifest offers 9.9.9";
    {
        App& app = start_app(shell_env(reports), installed);
        const auto messages = wait_for_log(2, 60s);
        EXPECT_EQ(messages, (std::vector<std::string>{"update available: v9.9.9 -> downloading", refused}));
        EXPECT_TRUE(app.process().running()) << app.output();
        const auto engine = nlohmann::json::parse(read_file(reports / "engine-start.json"), nullptr, false);
        ASSERT_TRUE(engine.is_object());
        EXPECT_TRUE(process_alive(engine["pid"].get<int>()));
        app.process().signal(SIGTERM);
        EXPECT_EQ(wait_for_exit_code(app, 30s), 0);
    }
    EXPECT_EQ(read_file(installed), before);
    EXPECT_EQ(entries_of(installation.parent_path()), std::vector<std::string>{"quorvane"});

    App& again = start_app(shell_env(reports), installed);
    const auto messages = wait_for_log(3, 60s);
    ASSERT_EQ(messages.size(), 3u) << read_file(log_path());
    EXPECT_EQ(messages[2],
              "update v9.9.9 skipped: " + refused.substr(std::string("download failed: ").size()));
    // One download in all: the second start asked for the manifest only.
    std::this_thread::sleep_for(2s);
    const std::string requests = server->output();
    std::size_t packages = 0;
    for (std::size_t at = requests.find("GET /" + name); at != std::string::npos;
         at = requests.find("GET /" + name, at + 1))
        ++packages;
    EXPECT_EQ(packages, 1u) << requests;
    EXPECT_TRUE(again.process().running());
}

// A properly signed 1.0.8 whose archive holds an entry outside the folder: found while unpacking
// beside the installation, with the engine still running.
TEST_F(UpdateTest, PackageRefusedAtUnpackIsFoundBeforeTheEngineStops) {
    const fs::path installation = m_scratch.root() / "opt" / "quorvane";
    install("1.0.7", installation);
    const fs::path installed = installation / "quorvane-desktop";
    const std::string before = read_file(installed);

    // The 1.0.8 installation folder with "../escaped" added: tar keeps the climbing name with -P.
    const fs::path content = m_scratch.root() / "hostile" / "content";
    install("1.0.7", content);
    write_file(content.parent_path() / "escaped", "outside\n");
    const fs::path package = m_scratch.root() / "hostile" / "quorvane-desktop-1.0.8-linux-x86_64.tar.gz";
    run("tar -P -czf " + quote(package.string()) + " -C " + quote(content.string()) + " . ../escaped");
    const fs::path served = m_scratch.root() / "served";
    offer(package, "1.0.8",
          "timestamp:1 file:" + package.filename().string() + " version:1.0.8 platform:linux-x86_64", served);
    auto server = serve(served);

    const fs::path reports = m_scratch.root() / "engine-reports";
    fs::create_directories(reports);
    App& app = start_app(shell_env(reports), installed);
    const auto messages = wait_for_log(2, 60s);
    EXPECT_EQ(messages,
              (std::vector<std::string>{"update available: v1.0.8 -> downloading",
                                        "install failed: archive entry outside the folder: ../escaped"}));
    const auto engine = nlohmann::json::parse(read_file(reports / "engine-start.json"), nullptr, false);
    ASSERT_TRUE(engine.is_object());
    EXPECT_TRUE(process_alive(engine["pid"].get<int>()))
        << "the engine was stopped for a package that failed";
    EXPECT_TRUE(app.process().running()) << app.output();
    EXPECT_EQ(read_file(installed), before);
    EXPECT_FALSE(fs::exists(installation.parent_path().parent_path() / "escaped"));
    // Neither the download nor the unpacked copy stays.
    EXPECT_EQ(entries_of(installation.parent_path()), std::vector<std::string>{"quorvane"});
}

// A new build that installs well but cannot start: the relaunch script waits for its confirmation in
// vain, swaps the previous installation back and starts it, which then leaves that version alone.
TEST_F(UpdateTest, NewBuildThatCannotStartIsSwappedBackAndThePreviousOneRuns) {
    const fs::path parent = m_scratch.root() / "opt";
    const fs::path installation = parent / "quorvane";
    install("1.0.7", installation);
    const fs::path installed = installation / "quorvane-desktop";
    const std::string before = read_file(installed);

    const fs::path content = m_scratch.root() / "broken" / "content";
    install("1.0.7", content);
    write_file(content / "quorvane-desktop", "#!/bin/sh\necho broken build >&2\nexit 1\n");
    fs::permissions(content / "quorvane-desktop", fs::perms(0755));
    const fs::path package = m_scratch.root() / "broken" / "quorvane-desktop-1.0.8-linux-x86_64.tar.gz";
    run("tar -czf " + quote(package.string()) + " -C " + quote(content.string()) + " .");
    const fs::path served = m_scratch.root() / "served";
    offer(package, "1.0.8", "timestamp:1 version:1.0.8 platform:linux-x86_64", served);
    auto server = serve(served);

    App& app = start_app(shell_env(m_scratch.root()), installed);
    EXPECT_EQ(wait_for_exit_code(app, 120s), 0);
    EXPECT_NE(read_file(installed), before);

    // 14 s, the failed start, the confirmation limit (120 s), the swap back and the old build's check.
    const auto messages = wait_for_log(6, 240s);
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "update available: v1.0.8 -> downloading", "engine stopped for install", "installing...",
                  "relaunch: the new version did not confirm its start within 120 s; returning to the "
                  "previous installation",
                  "relaunch: previous installation restored; starting it",
                  "update v1.0.8 skipped: it was installed before and did not stay"}))
        << read_file(log_path());
    EXPECT_EQ(read_file(installed), before);
    const auto running = processes_running(installed);
    EXPECT_EQ(running.size(), 1u);
    EXPECT_EQ(entries_of(parent), std::vector<std::string>{"quorvane"});
    for (int pid : running)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return processes_running(installed).empty(); }, 30s));
}

} // namespace
} // namespace qv::e2e
