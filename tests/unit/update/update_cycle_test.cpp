/*
 * Runs whole update cycles with the real Updater and real Minisign signatures, while downloads,
 * installation and the engine are faked. run_update_cycle gets its updater from a World, and that
 * updater fetches the manifest and then the package from the FakeSystem's table. Both fakes write
 * to one event list, so the tests can check the order of log lines and actions. Keys and
 * signatures are made once for the suite and need the minisign tool to be installed. The last
 * tests call the manifest parser and the log functions directly.
 */
#include "update/update_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "files.h"
#include "minisign_tool.h"
#include "result_matchers.h"

namespace quorvane::update {
namespace {

using test_support::Succeeded;

using test_support::MinisignKey;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The .test domain is reserved for testing, so these names belong to no real host.
constexpr const char* kEndpoint = "https://updates.test/desktop/latest.json";
constexpr const char* kPackageUrl = "https://updates.test/desktop/quorvane-desktop-1.0.8.tar.gz";

// Answers downloads from a table and records what the updater asks of the system.
class FakeSystem final : public UpdaterSystem {
public:
    // Keyed by the exact URL. A value may be an error, which is then returned as the outcome of
    // the download.
    std::map<std::string, Result<std::string>> responses;
    // Both results count as success until a test assigns an error, so a test names only the step
    // that should fail.
    Result<> installable;
    Result<> install_result;
    // Not owned. It must be set before install or end_process runs, which the World constructor
    // does.
    std::vector<std::string>* events = nullptr;

    // The size and time arguments are ignored, because the answer comes straight from the table.
    Result<std::string> https_get(const std::string& url, std::size_t, std::chrono::seconds) override {
        auto it = responses.find(url);
        // An unknown URL behaves like a missing file on the server; the "package missing" case
        // relies on this.
        if (it == responses.end())
            return make_error("HTTP 404 from " + url);
        return it->second;
    }
    Result<> check_installable() override { return installable; }
    Result<> install(std::string_view package) override {
        // The size shows that the whole package arrived: s_package has 20 bytes, so the event
        // reads "install 20 bytes".
        events->push_back("install " + std::to_string(package.size()) + " bytes");
        return install_result;
    }
    void end_process() override { events->push_back("end process"); }
};

// The cycle with the real updater and a fake system; `events` interleaves log lines and actions.
class World final : public UpdateCycleWorld {
public:
    // The running version is 1.0.7, so an offer of 1.0.8 is newer and 1.0.6 or 1.0.7-rc.1 is not.
    UpdaterSettings settings{kEndpoint, "", "", "1.0.7"};
    FakeSystem system;
    bool engine_held = true;
    // Holds log lines and actions in the order they happened; lines holds the log lines alone, for
    // tests that don't look at the actions.
    std::vector<std::string> events;
    std::vector<std::string> lines;

    // The system stores a pointer to this object's own list, so its events land between the log
    // lines.
    World() { system.events = &events; }

    // Hands a creation error on unchanged, which lets the cycle log it as "updater init failed".
    // On success the concrete updater is passed on through its interface.
    Result<std::unique_ptr<AppUpdater>> create_updater() override {
        auto updater = Updater::create(settings, system);
        if (!updater)
            return std::unexpected(updater.error());
        return std::unique_ptr<AppUpdater>(std::move(*updater));
    }
    // Tells whether an engine was held and lets go of it in the same step, so a second call
    // returns false. The cycle logs "engine stopped for install" only when this returns true.
    bool stop_engine() override {
        events.push_back("stop engine");
        return std::exchange(engine_held, false);
    }
    void arm_relaunch() override { events.push_back("arm relaunch"); }
    void log(std::string_view message) override {
        events.emplace_back(message);
        lines.emplace_back(message);
    }
};

std::string manifest(const std::string& version, const std::string& signature,
                     const std::string& url = kPackageUrl) {
    // The JSON library turns a brace list into an object when each item is a pair that starts with
    // a string. The extra braces around the platform entry make it an object with one key instead
    // of a plain pair.
    nlohmann::json json = {
        {"version", version},
        {"notes", "Faster start"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"linux-x86_64-tarball", {{"url", url}, {"signature", signature}}}}}};
    return json.dump();
}

// One key pair and one signed package for the whole suite: making keys is the slow part.
class UpdateCycleTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The folder must exist first, since the keys,
    // the files and their signatures are all written into it.
    static void SetUpTestSuite() {
        s_dir = new TempDir("qv-update");
        s_key = new MinisignKey(s_dir->path(), "release");
        s_other_key = new MinisignKey(s_dir->path(), "other");
        s_package = "a package, as bytes\n";
        test_support::write_file(s_dir->path() / "package.tar.gz", s_package);
        test_support::write_file(s_dir->path() / "other.tar.gz", "another file\n");
        // The manifest carries the base64 of the whole signature file, hence the encoding here.
        // Signing the same package again writes to the same .minisig path, but sign has already
        // returned the earlier text.
        s_signature = MinisignKey::base64(s_key->sign(s_dir->path() / "package.tar.gz"));
        s_legacy_signature = MinisignKey::base64(s_key->sign(s_dir->path() / "package.tar.gz", true));
        s_other_file_signature = MinisignKey::base64(s_key->sign(s_dir->path() / "other.tar.gz"));
        s_wrong_key_signature = MinisignKey::base64(s_other_key->sign(s_dir->path() / "package.tar.gz"));
    }
    // The folder goes last because the key files lie in it.
    static void TearDownTestSuite() {
        delete s_other_key;
        delete s_key;
        delete s_dir;
    }

    // Starts from a World in which an update would succeed, given a newer version and a matching
    // signature. The default package is looked up at each call, so it is the text assigned in
    // SetUpTestSuite and not the initial empty one.
    World world_offering(const std::string& manifest_text, const std::string& package = s_package) {
        World world;
        world.settings.public_key = s_key->public_key_base64();
        world.system.responses.emplace(kEndpoint, manifest_text);
        world.system.responses.emplace(kPackageUrl, package);
        return world;
    }

    // Shared by all tests of the suite. Tests must only read these and change copies, as the
    // tampered package does.
    static inline TempDir* s_dir = nullptr;
    static inline MinisignKey* s_key = nullptr;
    static inline MinisignKey* s_other_key = nullptr;
    static inline std::string s_package, s_signature, s_legacy_signature, s_other_file_signature,
        s_wrong_key_signature;
};

TEST_F(UpdateCycleTest, FailuresLogOneLineEachAndLeaveTheEngineRunning) {
    const std::string available = "update available: v1.0.8 -> downloading";
    struct Case {
        std::string name;
        std::string manifest;
        std::string package;
        std::vector<std::string> lines;
    };
    const std::string signed_package = s_package;
    std::string tampered = s_package;
    // Flips one bit of the fourth byte, turning 'a' into 'A'. The length stays the same, so only
    // the signature check can notice.
    tampered[3] ^= 0x20;
    std::string altered_comment =
        s_key->sign(s_dir->path() / "package.tar.gz", false, "timestamp:1 file:package");
    // "timestamp:1" is 11 characters long, so one digit changes and the layout stays intact. The
    // signature of the package still matches; only the second one, which also covers the trusted
    // comment, breaks, and that has its own message.
    altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");
    // The expected lines also show how far the cycle got. Cases that begin with the available line
    // passed the manifest checks and failed on the package or its signature; the others end before
    // any download of the package.
    const Case cases[] = {
        {"same version", manifest("1.0.7", s_signature), signed_package, {"no update"}},
        {"older version", manifest("1.0.6", s_signature), signed_package, {"no update"}},
        {"pre-release of the running version",
         manifest("1.0.7-rc.1", s_signature),
         signed_package,
         {"no update"}},
        {"not JSON",
         "<html>maintenance</html>",
         signed_package,
         {"check failed: invalid manifest: not a JSON object"}},
        {"no version",
         R"({"url":"https://x/p","signature":"s"})",
         signed_package,
         {"check failed: invalid manifest: no version"}},
        {"bad version",
         manifest("1.0", s_signature),
         signed_package,
         {"check failed: invalid version \"1.0\""}},
        {"v prefix",
         manifest("v1.0.8", s_signature),
         signed_package,
         {"check failed: invalid version \"v1.0.8\""}},
        {"no target",
         R"({"version":"1.0.8","platforms":{"windows-x86_64":{"url":"https://x/p","signature":"s"}}})",
         signed_package,
         {"check failed: invalid manifest: no package for linux-x86_64"}},
        {"plain HTTP package",
         manifest("1.0.8", s_signature, "http://updates.test/p.tar.gz"),
         signed_package,
         {"check failed: invalid manifest: package URL is not HTTPS"}},
        {"tampered package",
         manifest("1.0.8", s_signature),
         tampered,
         {available, "download failed: signature verification failed"}},
        {"truncated package",
         manifest("1.0.8", s_signature),
         s_package.substr(0, 10),
         {available, "download failed: signature verification failed"}},
        {"signature of another file",
         manifest("1.0.8", s_other_file_signature),
         signed_package,
         {available, "download failed: signature verification failed"}},
        {"altered trusted comment",
         manifest("1.0.8", MinisignKey::base64(altered_comment)),
         signed_package,
         {available, "download failed: signature: trusted comment verification failed"}},
        {"not a signature",
         manifest("1.0.8", "c2lnbmF0dXJl"),
         signed_package,
         {available, "download failed: signature: not a Minisign signature"}},
        {"package missing",
         manifest("1.0.8", s_signature, "https://updates.test/gone.tar.gz"),
         signed_package,
         {available, "download failed: HTTP 404 from https://updates.test/gone.tar.gz"}},
    };
    // A new World for each case keeps the lines of one failure out of the next comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world = world_offering(c.manifest, c.package);
        run_update_cycle(world);
        EXPECT_THAT(world.lines, ElementsAreArray(c.lines));
        EXPECT_TRUE(world.engine_held);
        EXPECT_THAT(world.events, ElementsAreArray(c.lines)); // nothing stopped, armed or installed
    }

    // A signature by another key names both key ids.
    World world = world_offering(manifest("1.0.8", s_wrong_key_signature));
    run_update_cycle(world);
    // Stops here if a line is missing, because the next check reads the second one.
    ASSERT_EQ(world.lines.size(), 2u);
    // The keys are new in each run, so only the shape of their ids can be matched: 16 hexadecimal
    // digits each.
    EXPECT_THAT(world.lines[1],
                ::testing::MatchesRegex("download failed: signature: made with key [0-9A-F]{16}, "
                                        "expected key [0-9A-F]{16}"));
    EXPECT_TRUE(world.engine_held);
}

TEST_F(UpdateCycleTest, UnreachableEndpointIsACheckFailure) {
    World world = world_offering("");
    // emplace leaves an existing key alone, so without this erase the error below would be dropped
    // and the empty answer would stay.
    world.system.responses.erase(kEndpoint);
    world.system.responses.emplace(
        kEndpoint, make_error("Could not resolve host: updates.test (" + std::string(kEndpoint) + ")"));
    run_update_cycle(world);
    EXPECT_THAT(world.events, ElementsAre("check failed: Could not resolve host: updates.test (" +
                                          std::string(kEndpoint) + ")"));
}

TEST_F(UpdateCycleTest, InitFailuresComeBeforeAnyRequest) {
    struct Case {
        std::string name;
        // Breaks one thing in a World that would otherwise update, so the expected line can have
        // only that cause.
        std::function<void(World&)> change;
        std::string line;
    };
    const Case cases[] = {
        {"plain HTTP endpoint", [](World& w) { w.settings.endpoint = "http://updates.test/latest.json"; },
         "updater init failed: update endpoint is not HTTPS: http://updates.test/latest.json"},
        {"no public key", [](World& w) { w.settings.public_key = "bm90IGEga2V5"; },
         "updater init failed: public key: not a Minisign public key"},
        {"read-only installation",
         [](World& w) {
             w.system.installable = make_error("cannot write to /usr/lib/quorvane: Permission denied");
         },
         "updater init failed: cannot write to /usr/lib/quorvane: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world = world_offering(manifest("1.0.8", s_signature));
        c.change(world);
        world.system.responses.clear(); // a request would now fail differently
        run_update_cycle(world);
        // The events must hold this one line and nothing else, which rules out an action as well
        // as a second message.
        EXPECT_THAT(world.events, ElementsAre(c.line));
        EXPECT_TRUE(world.engine_held);
    }
}

TEST_F(UpdateCycleTest, VerifiedUpdateStopsTheEngineArmsTheRelaunchAndInstalls) {
    // Both kinds of signature, prehashed and legacy, must lead to the same events. The comparison
    // is exact and ordered: the engine stops before the relaunch is armed, and both come before
    // the package is installed.
    for (const std::string& signature : {s_signature, s_legacy_signature}) {
        World world = world_offering(manifest("1.0.8", signature));
        run_update_cycle(world);
        EXPECT_THAT(world.events,
                    ElementsAre("update available: v1.0.8 -> downloading", "stop engine",
                                "engine stopped for install", "arm relaunch", "installing...",
                                "install " + std::to_string(s_package.size()) + " bytes", "end process",
                                // The fake end of the process returns, so the cycle's last line shows.
                                "install ok"));
    }
    {
        SCOPED_TRACE("no engine child held: no stop line");
        World world = world_offering(manifest("1.0.8", s_signature));
        // stop_engine now returns false, so the line about the stopped engine must be absent while
        // the install still goes ahead.
        world.engine_held = false;
        run_update_cycle(world);
        EXPECT_THAT(world.lines,
                    ElementsAre("update available: v1.0.8 -> downloading", "installing...", "install ok"));
    }
    {
        SCOPED_TRACE("install fails: the process goes on, the engine stays stopped");
        World world = world_offering(manifest("1.0.8", s_signature));
        // The failure comes after the engine was stopped and the relaunch armed, so it shows what
        // the cycle does when it can no longer back out cleanly.
        world.system.install_result = make_error("package holds no engine folder");
        run_update_cycle(world);
        EXPECT_THAT(world.lines,
                    ElementsAre("update available: v1.0.8 -> downloading", "engine stopped for install",
                                "installing...", "install failed: package holds no engine folder"));
        EXPECT_FALSE(world.engine_held);
        // Ending the process is an action and not a log line, so only the event list can show that
        // it did not happen.
        EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "end process"), 0);
    }
}

// The tarball key wins over the plain platform key, and the top-level URL is the last resort.
TEST(UpdateManifest, TargetKeysAreTriedInOrderBeforeTheTopLevel) {
    const nlohmann::json package_a = {{"url", "https://a/p"}, {"signature", "sa"}};
    const nlohmann::json package_b = {{"url", "https://b/p"}, {"signature", "sb"}};
    struct Case {
        nlohmann::json json;
        std::string url;
    };
    // The JSON library sorts object keys, so "linux-x86_64" comes first in the text whatever order
    // is written here. The first case therefore passes only if the parser looks for the tarball
    // key by name and does not take the first match.
    const Case cases[] = {
        {{{"version", "2.0.0"},
          {"platforms", {{"linux-x86_64", package_b}, {"linux-x86_64-tarball", package_a}}}},
         "https://a/p"},
        {{{"version", "2.0.0"},
          {"platforms", {{"linux-x86_64", package_b}}},
          {"url", "https://c/p"},
          {"signature", "sc"}},
         "https://b/p"},
        // An entry without a signature is not usable; the next source counts.
        {{{"version", "2.0.0"},
          {"platforms", {{"linux-x86_64-tarball", {{"url", "https://a/p"}}}}},
          {"url", "https://c/p"},
          {"signature", "sc"}},
         "https://c/p"},
    };
    for (const Case& c : cases) {
        auto update = parse_manifest(c.json.dump());
        // Later lines read the parsed value, so the test must stop when parsing failed.
        ASSERT_THAT(update, Succeeded());
        EXPECT_EQ(update->url, c.url) << c.json.dump();
    }
    auto full = parse_manifest(manifest("1.0.8", "sig"));
    ASSERT_THAT(full, Succeeded());
    EXPECT_EQ(full->notes, "Faster start");
    EXPECT_EQ(full->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(full->signature, "sig");
}

TEST(UpdaterLog, LinesCarryUnixSecondsAndAreAppendedOnePerCall) {
    using std::chrono::system_clock;
    // Fractions are cut off and not rounded: 1765700000.999 is written as 1765700000. A time
    // before 1970, such as -5 seconds below, is written as 0.
    EXPECT_EQ(updater_log_line(system_clock::time_point(std::chrono::seconds(1765700000)) +
                                   std::chrono::milliseconds(999),
                               "no update"),
              "[1765700000] no update\n");
    EXPECT_EQ(updater_log_line(system_clock::time_point(std::chrono::seconds(-5)), "installing..."),
              "[0] installing...\n");

    TempDir dir;
    const auto log = dir.path() / "quorvane-updater.log";
    // Existing content must survive, so the file starts with a line that the appends could
    // overwrite.
    test_support::write_file(log, "[1] kept from an earlier run\n");
    append_updater_log(log, "no update");
    append_updater_log(log, "check failed: x");
    const std::string text = test_support::read_file(log);
    // The pattern must match the whole text, and the line breaks inside the raw string are part of
    // it. An extra line, a missing final newline or a lost first line would fail; only the current
    // time is left open.
    EXPECT_THAT(text, ::testing::MatchesRegex(R"(\[1\] kept from an earlier run
\[[0-9]+\] no update
\[[0-9]+\] check failed: x
)"));

    // A link planted in the shared folder is not followed; the line is lost without a fuss.
    const auto target = dir.path() / "target";
    // The target exists and is empty, so a line written through the link would show up in the read
    // below.
    test_support::write_file(target, "");
    const auto planted = dir.path() / "planted.log";
    std::filesystem::create_symlink(target, planted);
    append_updater_log(planted, "no update");
    EXPECT_EQ(test_support::read_file(target), "");
    // A folder that does not exist loses the line the same way.
    append_updater_log(dir.path() / "missing" / "quorvane-updater.log", "no update");
}

} // namespace
} // namespace quorvane::update
