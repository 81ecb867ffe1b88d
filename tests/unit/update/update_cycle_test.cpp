/*
 * Runs the update cycle with the real updater and real Minisign signatures, while the network, the
 * installation, the engine and the end of the process are faked. World creates the updater over
 * its FakeSystem, and both append to one events list, so a single comparison fixes the order of
 * log lines and actions across the two. Keys and signatures are made once for the suite; a test
 * then offers a manifest and a package through world_offering, changes what should go wrong, and
 * calls run_update_cycle. The remaining tests check the trusted comment, the manifest parser and
 * the updater log on their own.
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

// Both addresses serve as keys into the fake's response table, so a request has to match them to
// the letter.
constexpr const char* kEndpoint = "https://updates.test/desktop/latest.json";
constexpr const char* kPackageUrl = "https://updates.test/desktop/quorvane-desktop-1.0.8.tar.gz";

// Answers downloads from a table and records what the updater asks of the system.
class FakeSystem final : public UpdaterSystem {
public:
    // Holds results and not plain text, so a test can script an error for an address; an address
    // that is absent answers 404.
    std::map<std::string, Result<std::string>> responses;
    Result<> installable;
    // The name is never looked up on disk; it only has to reappear in the swap, arm and discard
    // events.
    Result<std::filesystem::path> prepare_result = std::filesystem::path("staging");
    Result<> swap_result;
    // Set by World to its own list before any call; the recording methods below write through it
    // unchecked.
    std::vector<std::string>* events = nullptr;
    std::filesystem::path downloads;
    // Also tells a test how many downloads were begun, since each one asks for a folder.
    int download_folders = 0;

    // The size and time limits are ignored here, so these tests say nothing about them.
    Result<std::string> https_get(const std::string& url, std::size_t, std::chrono::seconds) override {
        auto it = responses.find(url);
        if (it == responses.end())
            return make_error("HTTP 404 from " + url);
        // Returned as a copy, so a second cycle gets the same answer.
        return it->second;
    }
    Result<> https_stream(const std::string& url, std::size_t max_bytes, std::chrono::seconds time_limit,
                          const std::function<Result<>(std::string_view)>& sink) override {
        // A scripted error returns here, before the sink has seen a byte. A body is then cut into
        // steps of 7, the last one shorter: the suite's 20-byte package arrives as 7, 7 and 6
        // bytes, so the verifier has to work across pieces.
        auto body = TRY(https_get(url, max_bytes, time_limit));
        // In small pieces, as a transfer hands them on.
        for (std::size_t at = 0; at < body.size(); at += 7)
            TRY(sink(std::string_view(body).substr(at, 7)));
        return {};
    }
    Result<std::filesystem::path> make_download_folder() override {
        // The counter is raised first, so a fake's first folder is download-1. The updater has to
        // remove the folder again, which TearDown checks.
        const auto folder = downloads / ("download-" + std::to_string(++download_folders));
        std::filesystem::create_directories(folder);
        return folder;
    }
    Result<> check_installable() override { return installable; }
    Result<std::filesystem::path> prepare(const std::filesystem::path& package) override {
        // Reads the package from disk at this moment, so the event shows that the whole verified
        // download was there to be installed.
        events->push_back("prepare " + test_support::read_file(package));
        return prepare_result;
    }
    Result<> swap(const std::filesystem::path& prepared) override {
        events->push_back("swap " + prepared.string());
        return swap_result;
    }
    void discard(const std::filesystem::path& prepared) override {
        events->push_back("discard " + prepared.string());
    }
    // Only recorded, so control comes back to the cycle and the test goes on.
    void end_process() override { events->push_back("end process"); }
};

// The cycle with the real updater and a fake system; `events` interleaves log lines and actions.
class World final : public UpdateCycleWorld {
public:
    // The current version is 1.0.7, just below the 1.0.8 that most manifests here offer.
    // world_offering fills in the public key.
    UpdaterSettings settings{kEndpoint, "", "", "1.0.7"};
    FakeSystem system;
    // Whether there is an engine to stop; after a cycle it tells whether one is running again.
    bool engine_held = true;
    bool restart_available = true;
    Result<> arm_result;
    // The transparent comparison lets find take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> skips;
    // Everything in order, log lines and actions alike, while lines holds the log lines alone. A
    // test compares events when the actions matter.
    std::vector<std::string> events;
    std::vector<std::string> lines;

    explicit World(const std::filesystem::path& downloads) {
        system.events = &events;
        system.downloads = downloads;
    }

    Result<std::unique_ptr<AppUpdater>> create_updater() override {
        // Reads the settings only now, so a test may change them until the cycle runs. An error
        // here becomes the cycle's "updater init failed" line.
        auto updater = Updater::create(settings, system);
        if (!updater)
            return std::unexpected(updater.error());
        return std::unique_ptr<AppUpdater>(std::move(*updater));
    }
    bool stop_engine() override {
        events.push_back("stop engine");
        // Answers whether an engine was held and marks it as gone in one step, so a second call
        // would answer false.
        return std::exchange(engine_held, false);
    }
    bool restart_engine() override {
        events.push_back("restart engine");
        // With no restart available the engine stays down, and false tells the cycle to log that.
        if (restart_available)
            engine_held = true;
        return restart_available;
    }
    Result<> arm_relaunch(const std::filesystem::path& previous) override {
        events.push_back("arm relaunch " + previous.string());
        return arm_result;
    }
    void disarm_relaunch() override { events.push_back("disarm relaunch"); }
    void log(std::string_view message) override {
        events.emplace_back(message);
        lines.emplace_back(message);
    }
    std::optional<std::string> skip_reason(std::string_view version) override {
        auto it = skips.find(version);
        return it == skips.end() ? std::nullopt : std::optional(it->second);
    }
    // Once set it stays set, so one check at the end covers the whole run.
    bool skip_kept_after_its_line = false;
    void remember_skip(std::string_view version, std::string_view reason) override {
        // The skip must be kept before its line is written: the line is what tells a watcher (or
        // the user about to quit) that the decision is made.
        for (const std::string& line : lines)
            if (line.find(reason) != std::string::npos)
                skip_kept_after_its_line = true;
        // A later reason for the same version replaces the earlier one.
        skips[std::string(version)] = std::string(reason);
    }
};

// Builds a manifest with one package under the tarball key. The signature is the base64 of the
// whole signature file, not its raw text.
std::string manifest(const std::string& version, const std::string& signature,
                     const std::string& url = kPackageUrl) {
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
    // The order matters: the keys are written into s_dir, and signed_as needs both s_key and the
    // package file on disk. Each signature of the package overwrites the same .minisig file, which
    // is fine because sign returns its text at once.
    static void SetUpTestSuite() {
        s_dir = new TempDir("qv-update");
        s_key = new MinisignKey(s_dir->path(), "release");
        s_other_key = new MinisignKey(s_dir->path(), "other");
        s_package = "a package, as bytes\n";
        test_support::write_file(s_dir->path() / "package.tar.gz", s_package);
        test_support::write_file(s_dir->path() / "other.tar.gz", "another file\n");
        s_signature = signed_as("version:1.0.8 platform:linux-x86_64");
        // Correct in everything but its form: the same file, key and fields, signed in the legacy
        // way.
        s_legacy_signature = MinisignKey::base64(
            s_key->sign(s_dir->path() / "package.tar.gz", true, "version:1.0.8 platform:linux-x86_64"));
        // A valid signature with the expected fields, but over other bytes, so only the check
        // against the package can refuse it.
        s_other_file_signature = MinisignKey::base64(
            s_key->sign(s_dir->path() / "other.tar.gz", false, "version:1.0.8 platform:linux-x86_64"));
        // The right file and fields, signed by the key the settings do not carry.
        s_wrong_key_signature = MinisignKey::base64(s_other_key->sign(s_dir->path() / "package.tar.gz", false,
                                                                      "version:1.0.8 platform:linux-x86_64"));
    }
    static void TearDownTestSuite() {
        // The folder goes last, since the key files lie in it.
        delete s_other_key;
        delete s_key;
        delete s_dir;
    }

    // The package's signature with `fields` in its trusted comment, as the release script writes it.
    static std::string signed_as(const std::string& fields) {
        return MinisignKey::base64(s_key->sign(s_dir->path() / "package.tar.gz", false,
                                               "timestamp:1 file:package.tar.gz " + fields));
    }

    // The default package is looked up at each call, after SetUpTestSuite has filled it. The
    // responses are entered with emplace, which keeps an existing entry, so a test that wants
    // another answer has to erase the old one first.
    World world_offering(const std::string& manifest_text, const std::string& package = s_package) {
        World world(m_downloads.path());
        world.settings.public_key = s_key->public_key_base64();
        world.system.responses.emplace(kEndpoint, manifest_text);
        world.system.responses.emplace(kPackageUrl, package);
        return world;
    }

    // No download leaves a folder behind, whatever became of it.
    void TearDown() override { EXPECT_TRUE(std::filesystem::is_empty(m_downloads.path())); }

    // Made anew for each test but shared by the worlds within it, so a folder left by any of them
    // fails TearDown.
    TempDir m_downloads{"qv-downloads"};
    static inline TempDir* s_dir = nullptr;
    static inline MinisignKey* s_key = nullptr;
    static inline MinisignKey* s_other_key = nullptr;
    static inline std::string s_package, s_signature, s_legacy_signature, s_other_file_signature,
        s_wrong_key_signature;
};

TEST_F(UpdateCycleTest, FailuresLogOneLineEachAndLeaveTheEngineRunning) {
    const std::string available = "update available: v1.0.8 -> downloading";
    const std::string refused = "download failed: package refused: ";
    struct Case {
        std::string name;
        std::string manifest;
        std::string package;
        std::vector<std::string> lines;
        // Whether the version is skipped from now on: a failure of the package itself, not the network's.
        bool skipped = false;
    };
    const std::string signed_package = s_package;
    std::string tampered = s_package;
    // Flips one bit and keeps the length: the fourth byte of "a package" turns from "a" into "A".
    tampered[3] ^= 0x20;
    std::string altered_comment = s_key->sign(s_dir->path() / "package.tar.gz", false,
                                              "timestamp:1 version:1.0.8 platform:linux-x86_64");
    // The signature over the file stays valid; only the comment no longer matches the second
    // signature that Minisign puts over it.
    altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");
    // A version that is not newer ends in "no update", and a faulty manifest in "check failed"
    // before any download. Once the download has begun, a refused package is skipped from then on,
    // while the missing one is not, because a later try may find it.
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
         {available, refused + "signature verification failed"},
         true},
        {"truncated package",
         manifest("1.0.8", s_signature),
         s_package.substr(0, 10),
         {available, refused + "signature verification failed"},
         true},
        {"signature of another file",
         manifest("1.0.8", s_other_file_signature),
         signed_package,
         {available, refused + "signature verification failed"},
         true},
        {"altered trusted comment",
         manifest("1.0.8", MinisignKey::base64(altered_comment)),
         signed_package,
         {available, refused + "signature: trusted comment verification failed"},
         true},
        {"not a signature",
         manifest("1.0.8", "c2lnbmF0dXJl"),
         signed_package,
         {available, refused + "signature: not a Minisign signature"},
         true},
        {"legacy signature, which needs the whole package at once",
         manifest("1.0.8", s_legacy_signature),
         signed_package,
         {available, refused + "signature: the legacy Ed form signs the whole file and is not accepted for "
                               "packages (sign with the prehashed form, minisign -S without -l)"},
         true},
        {"a properly signed older package offered as a newer one",
         manifest("1.0.8", signed_as("version:1.0.6 platform:linux-x86_64")),
         signed_package,
         {available, refused + "signed as version 1.0.6, but the manifest offers 1.0.8"},
         true},
        {"signed for another platform",
         manifest("1.0.8", signed_as("version:1.0.8 platform:windows-x86_64")),
         signed_package,
         {available, refused + "signed for the platform windows-x86_64, not linux-x86_64"},
         true},
        {"signed without saying what it is",
         manifest("1.0.8", MinisignKey::base64(s_key->sign(s_dir->path() / "package.tar.gz"))),
         signed_package,
         {available, refused + "signature: the trusted comment names no version"},
         true},
        {"package missing",
         manifest("1.0.8", s_signature, "https://updates.test/gone.tar.gz"),
         signed_package,
         {available, "download failed: HTTP 404 from https://updates.test/gone.tar.gz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world for each case, so no skip carries over to the next one.
        World world = world_offering(c.manifest, c.package);
        run_update_cycle(world);
        EXPECT_THAT(world.lines, ElementsAreArray(c.lines));
        EXPECT_TRUE(world.engine_held);
        EXPECT_THAT(world.events, ElementsAreArray(c.lines)); // nothing stopped, armed or installed
        if (c.skipped) {
            // The remembered reason is the last line without its "download failed: " prefix, so it
            // starts with "package refused: ".
            EXPECT_EQ(world.skips["1.0.8"], c.lines.back().substr(std::string("download failed: ").size()));
        } else {
            EXPECT_TRUE(world.skips.empty());
        }
    }

    // A signature by another key names both key ids.
    World world = world_offering(manifest("1.0.8", s_wrong_key_signature));
    run_update_cycle(world);
    // Fatal on failure, since lines[1] is read next.
    ASSERT_EQ(world.lines.size(), 2u);
    // The keys are new in each run, so their ids are matched by form, 16 hex digits each, and not
    // by value.
    EXPECT_THAT(world.lines[1],
                ::testing::MatchesRegex("download failed: package refused: signature: made with key "
                                        "[0-9A-F]{16}, expected key [0-9A-F]{16}"));
    EXPECT_TRUE(world.engine_held);
}

// A manifest offering 9.9.9 with a properly signed 1.0.7 package: refused, and at the next start the
// version is skipped without another download instead of going round again.
TEST_F(UpdateCycleTest, ABackwardsPackageIsRefusedOnceAndThenSkipped) {
    World world = world_offering(manifest("9.9.9", signed_as("version:1.0.7 platform:linux-x86_64")));
    // Now the signed 1.0.7 is older than the running version, although the manifest's 9.9.9 looks
    // newer.
    world.settings.current_version = "1.0.8";
    run_update_cycle(world);
    const std::string why = "package refused: signed as version 1.0.7, but the manifest offers 9.9.9";
    EXPECT_THAT(world.events,
                ElementsAre("update available: v9.9.9 -> downloading", "download failed: " + why));
    // Only events is cleared. The skips must survive, as they would between two starts, and lines
    // is kept so that remember_skip can still compare against it.
    world.events.clear();
    run_update_cycle(world);
    EXPECT_THAT(world.events, ElementsAre("update v9.9.9 skipped: " + why));
    // The count still stands at the first cycle's folder, so the second one ended before
    // downloading.
    EXPECT_EQ(world.system.download_folders, 1);
    EXPECT_FALSE(world.skip_kept_after_its_line);
}

// Takes a comment through parsing and then the identity check, which needs the signed version to
// match the offer and be newer than the running one, and the platform to be linux-x86_64.
TEST(PackageIdentity, TrustedCommentBindsVersionAndPlatform) {
    struct Case {
        std::string comment;
        std::string offered;
        std::string running;
        std::string error; // empty: accepted
    };
    // Versions compare by semantic versioning: 2.0.0-rc.1 is newer than 1.9.9 but older than
    // 2.0.0. A field with nothing after its colon counts as absent, and a repeated version is
    // refused even when the second one matches the offer.
    const Case cases[] = {
        {"timestamp:1 file:p.tar.gz version:1.0.8 platform:linux-x86_64", "1.0.8", "1.0.7", ""},
        {"version:1.0.8 platform:linux-x86_64 hashed", "1.0.8", "1.0.7", ""},
        // Build metadata does not change precedence.
        {"version:1.0.8+build.5 platform:linux-x86_64", "1.0.8", "1.0.7", ""},
        {"version:2.0.0-rc.1 platform:linux-x86_64", "2.0.0-rc.1", "1.9.9", ""},
        {"version:1.0.7 platform:linux-x86_64", "9.9.9", "1.0.8",
         "signed as version 1.0.7, but the manifest offers 9.9.9"},
        {"version:1.0.8 platform:linux-x86_64", "1.0.8", "1.0.8",
         "signed as version 1.0.8, which is not newer than the running 1.0.8"},
        {"version:2.0.0-rc.1 platform:linux-x86_64", "2.0.0-rc.1", "2.0.0",
         "signed as version 2.0.0-rc.1, which is not newer than the running 2.0.0"},
        {"version:1.0.8 platform:linux-aarch64", "1.0.8", "1.0.7",
         "signed for the platform linux-aarch64, not linux-x86_64"},
        {"version:1.0 platform:linux-x86_64", "1.0.8", "1.0.7", "signed version: invalid version \"1.0\""},
        {"timestamp:1 file:p.tar.gz", "1.0.8", "1.0.7", "signature: the trusted comment names no version"},
        {"version: platform:linux-x86_64", "1.0.8", "1.0.7",
         "signature: the trusted comment names no version"},
        {"version:1.0.8", "1.0.8", "1.0.7", "signature: the trusted comment names no platform"},
        {"version:1.0.8 platform:linux-x86_64 version:9.9.9", "9.9.9", "1.0.7",
         "signature: the trusted comment names more than one version"},
        // A field is a whole word: "myversion:" is not "version:".
        {"myversion:1.0.8 platform:linux-x86_64", "1.0.8", "1.0.7",
         "signature: the trusted comment names no version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        Update offered;
        // The check compares with the offered version, so the other fields of the offer stay
        // empty.
        offered.version = c.offered;
        auto identity = parse_trusted_comment(c.comment);
        // Folds a parse error and an identity error into one result, so a single error column
        // covers both steps.
        Result<> bound = identity ? check_package_identity(*identity, offered, c.running)
                                  : Result<>(std::unexpected(identity.error()));
        if (c.error.empty()) {
            EXPECT_THAT(bound, Succeeded());
        } else {
            ASSERT_FALSE(bound);
            EXPECT_EQ(bound.error().message, c.error);
        }
    }
}

TEST_F(UpdateCycleTest, UnreachableEndpointIsACheckFailure) {
    World world = world_offering("");
    // The entry has to go first, because emplace would leave the existing answer in place.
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
        // With the table empty a request would answer 404 and log a different line, so the exact
        // match below proves that none was made.
        world.system.responses.clear(); // a request would now fail differently
        run_update_cycle(world);
        EXPECT_THAT(world.events, ElementsAre(c.line));
        EXPECT_TRUE(world.engine_held);
    }
}

// Fixes the order of a successful install. The package is prepared while the engine still runs, so
// a bad one costs no downtime. The relaunch is armed before the swap and the end of the process,
// because afterwards nobody is left here to arm it.
TEST_F(UpdateCycleTest, VerifiedUpdateIsCheckedBeforeTheEngineStopsThenArmsTheRelaunchAndSwaps) {
    World world = world_offering(manifest("1.0.8", s_signature));
    run_update_cycle(world);
    EXPECT_THAT(world.events,
                ElementsAre("update available: v1.0.8 -> downloading", "prepare " + s_package, "stop engine",
                            "engine stopped for install", "arm relaunch staging", "installing...",
                            "swap staging", "end process",
                            // The fake end of the process returns, so the cycle's last line shows.
                            "install ok"));
    // Should the new build not stay, the previous one does not install it again.
    EXPECT_EQ(world.skips["1.0.8"], "it was installed before and did not stay");
    {
        SCOPED_TRACE("no engine child held: no stop line");
        World world = world_offering(manifest("1.0.8", s_signature));
        // stop_engine now answers false, and the cycle then leaves out its "engine stopped" line.
        world.engine_held = false;
        run_update_cycle(world);
        // Compares lines and not events, because the attempt to stop the engine is still recorded
        // as an event.
        EXPECT_THAT(world.lines,
                    ElementsAre("update available: v1.0.8 -> downloading", "installing...", "install ok"));
    }
}

TEST_F(UpdateCycleTest, APackageThatFailsItsCheckNeverStopsTheEngine) {
    World world = world_offering(manifest("1.0.8", s_signature));
    world.system.prepare_result = make_error("archive entry outside the folder: ../escaped");
    run_update_cycle(world);
    // No discard follows, since a failed prepare hands out no folder to remove.
    EXPECT_THAT(world.events, ElementsAre("update available: v1.0.8 -> downloading", "prepare " + s_package,
                                          "install failed: archive entry outside the folder: ../escaped"));
    EXPECT_TRUE(world.engine_held);
    // The version is skipped from now on, with the whole logged line as the reason.
    EXPECT_EQ(world.skips["1.0.8"], "install failed: archive entry outside the folder: ../escaped");
}

// Covers what is undone after a late failure: the prepared folder is discarded and the engine
// restarted, but only if this cycle stopped it.
TEST_F(UpdateCycleTest, AFailureAfterTheStopStartsTheEngineAgain) {
    const std::string available = "update available: v1.0.8 -> downloading";
    const std::string prepared = "prepare " + s_package;
    {
        SCOPED_TRACE("the swap fails");
        World world = world_offering(manifest("1.0.8", s_signature));
        world.system.swap_result = make_error("cannot swap a and b: No space left on device");
        run_update_cycle(world);
        // The armed relaunch is disarmed right after the failed swap, before anything else, and
        // the prepared folder is discarded before the engine starts again.
        EXPECT_THAT(world.events,
                    ElementsAre(available, prepared, "stop engine", "engine stopped for install",
                                "arm relaunch staging", "installing...", "swap staging", "disarm relaunch",
                                "install failed: cannot swap a and b: No space left on device",
                                "discard staging", "restart engine",
                                "engine started again after failed install"));
        EXPECT_TRUE(world.engine_held);
        EXPECT_EQ(world.skips["1.0.8"], "install failed: cannot swap a and b: No space left on device");
    }
    {
        SCOPED_TRACE("the relaunch cannot be armed, and nobody can restart the engine");
        World world = world_offering(manifest("1.0.8", s_signature));
        world.arm_result = make_error("cannot start /bin/sh: Resource temporarily unavailable");
        world.restart_available = false;
        run_update_cycle(world);
        // Arming failed, so there is neither a swap nor a disarm. The discard still happens, and
        // the last line reports that the engine stays down.
        EXPECT_THAT(
            world.events,
            ElementsAre(
                available, prepared, "stop engine", "engine stopped for install", "arm relaunch staging",
                "install failed: cannot start the relaunch: cannot start /bin/sh: Resource temporarily "
                "unavailable",
                "discard staging", "restart engine",
                "engine could not be started again after failed install: no restart available"));
    }
    {
        SCOPED_TRACE("no engine was stopped: none is started");
        World world = world_offering(manifest("1.0.8", s_signature));
        world.engine_held = false;
        world.system.swap_result = make_error("cannot swap");
        run_update_cycle(world);
        // Counted in events, where a call to restart_engine is recorded even if it achieves
        // nothing.
        EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "restart engine"), 0);
        EXPECT_EQ(world.lines.back(), "install failed: cannot swap");
    }
}

TEST_F(UpdateCycleTest, TheCycleIsOneOperationAndWaitsForNone) {
    World world = world_offering(manifest("1.0.8", s_signature));
    {
        // The returned object holds the operation until the end of this block, so the cycle has to
        // run inside it. Leaving the block frees the operation for the tests that follow.
        const auto page_operation = try_begin_operation();
        run_update_cycle(world);
    }
    // The single event shows that the cycle gave up at once: no check, no download and no engine
    // stop.
    EXPECT_THAT(world.events, ElementsAre("update check skipped: an update operation is already running"));
}

TEST(UpdateManifest, TargetKeysAreTriedInOrderBeforeTheTopLevel) {
    const nlohmann::json package_a = {{"url", "https://a/p"}, {"signature", "sa"}};
    const nlohmann::json package_b = {{"url", "https://b/p"}, {"signature", "sb"}};
    struct Case {
        nlohmann::json json;
        std::string url;
    };
    // The tarball key wins over the plain platform key even though it is listed second, and the
    // plain key wins over the top-level url and signature. Different hosts in the URLs tell which
    // source was taken.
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
        ASSERT_THAT(update, Succeeded());
        EXPECT_EQ(update->url, c.url) << c.json.dump();
    }
    // Optional texts are carried over unchanged; the date stays a string and is not parsed.
    auto full = parse_manifest(manifest("1.0.8", "sig"));
    ASSERT_THAT(full, Succeeded());
    EXPECT_EQ(full->notes, "Faster start");
    EXPECT_EQ(full->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(full->signature, "sig");
}

TEST(UpdaterLog, LinesCarryUnixSecondsAndAreAppendedOnePerCall) {
    using std::chrono::system_clock;
    // Fractions are cut off, not rounded: 999 milliseconds past 1765700000 still print as
    // 1765700000.
    EXPECT_EQ(updater_log_line(system_clock::time_point(std::chrono::seconds(1765700000)) +
                                   std::chrono::milliseconds(999),
                               "no update"),
              "[1765700000] no update\n");
    // A time before 1970, as a badly set clock may give, is written as 0 and not as a negative
    // number.
    EXPECT_EQ(updater_log_line(system_clock::time_point(std::chrono::seconds(-5)), "installing..."),
              "[0] installing...\n");

    TempDir dir;
    const auto log = dir.path() / "quorvane-updater.log";
    // Existing content has to survive, which shows that the log is opened for appending.
    test_support::write_file(log, "[1] kept from an earlier run\n");
    append_updater_log(log, "no update");
    append_updater_log(log, "check failed: x");
    const std::string text = test_support::read_file(log);
    // The raw string holds real line breaks, so the pattern also demands one line per call and a
    // final newline.
    EXPECT_THAT(text, ::testing::MatchesRegex(R"(\[1\] kept from an earlier run
\[[0-9]+\] no update
\[[0-9]+\] check failed: x
)"));

    // A link planted in the shared folder is not followed; the line is lost without a fuss.
    const auto target = dir.path() / "target";
    test_support::write_file(target, "");
    const auto planted = dir.path() / "planted.log";
    std::filesystem::create_symlink(target, planted);
    append_updater_log(planted, "no update");
    // Still empty, so the line did not travel through the link; the call itself returned normally.
    EXPECT_EQ(test_support::read_file(target), "");
    // A folder that does not exist loses the line the same way.
    append_updater_log(dir.path() / "missing" / "quorvane-updater.log", "no update");
}

} // namespace
} // namespace quorvane::update
