#include "keys/master_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "fake_credential_store.h"
#include "files.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane::keys {
namespace {

using namespace ::testing;
using namespace test_support;
namespace fs = std::filesystem;

constexpr unsigned kUserOnlyFolder = 0700;
constexpr unsigned kUserOnlyFile = 0600;
constexpr unsigned kOrdinaryFolder = 0755;
constexpr unsigned kOrdinaryFile = 0644;

constexpr std::string_view kPersistWarning = "[security] could not persist the recovered master key to {F}\n";
constexpr std::string_view kGenerateWarning =
    "[security] could not write {F} \xE2\x80\x94 falling back to the engine's own key file writer\n";
// Stands for the key that the shell generates, which a test cannot know in advance.
constexpr const char* kGenerated = "<generated>";
constexpr const char* kGeneratedLine = "<generated>\n";

// The whole text against an ECMAScript pattern, the same on every system: GoogleTest's own regular
// expressions are POSIX's where the system has them and a much smaller language on Windows.
MATCHER_P(FullyMatches, pattern, "matches " + std::string(pattern)) {
    return std::regex_match(arg, std::regex(pattern));
}

// Permission bits are the POSIX systems' own. On Windows a file gets the access rights of its folder,
// which in the user's profile are the user's; the library does not report them as bits.
#ifdef _WIN32
#define EXPECT_MODE(path, mode) static_cast<void>(path)
#else
#define EXPECT_MODE(path, mode) EXPECT_EQ(mode_of(path), mode)
#endif

std::string with_path(std::string_view message, const fs::path& file) {
    std::string text(message);
    if (auto at = text.find("{F}"); at != std::string::npos)
        text.replace(at, 3, file.string());
    return text;
}

// A user profile in a temporary folder: the data directory D = <root>/profile/Quorvane with its
// key file F, and the legacy key file L = <root>/profile/Tindrel/master.key.
struct Profile {
    TempDir root;
    fs::path parent = root.path() / "profile";
    fs::path data_dir = parent / "Quorvane";
    fs::path key_file = data_dir / "master.key";
    fs::path legacy_file = parent / "Tindrel" / "master.key";
    platform::MapEnvironment env{{{"QUORVANE_DATA_DIR", data_dir.string()}}};
    FakeCredentialStore store;
    std::ostringstream err;

    // The override comes from the environment, as the shell takes it at start.
    std::optional<std::string> obtain() {
        std::optional<platform::SecretString> override_key;
        if (auto given = env.get("QUORVANE_MASTER_KEY"))
            override_key.emplace(*given);
        auto key = obtain_master_key(override_key ? &*override_key : nullptr, env, store, err);
        if (!key)
            return std::nullopt;
        return std::string(key->view());
    }
};

// Lends a test's fake store to code that wants a store of its own.
class StoreView final : public platform::CredentialStore {
public:
    explicit StoreView(FakeCredentialStore& store) : m_store(store) {}
    platform::CredentialRead read() override { return m_store.read(); }
    Result<> write(std::string_view secret) override { return m_store.write(secret); }
    Result<> keep(std::string_view username, std::string_view secret) override {
        return m_store.keep(username, secret);
    }
    bool declined_prompt() const override { return m_store.declined_prompt(); }

private:
    FakeCredentialStore& m_store;
};

enum class Source { override_key, key_file, legacy_file, credential, none };
enum class Dir { writable, blocked };
enum class Store { available, unavailable };

struct CustodyCase {
    Source source;
    Dir dir;
    Store store;
    const char* handed;     // the key handed to the engine; nullptr for none
    const char* key_file;   // F afterwards; nullptr when there is none
    const char* credential; // the store's secret afterwards; nullptr when there is none
    int credential_writes;
    std::string_view err;
};

std::string describe(const CustodyCase& c) {
    static const char* sources[] = {"override", "key file", "legacy key file", "credential", "nothing"};
    return std::string("key in ") + sources[static_cast<int>(c.source)] +
           (c.dir == Dir::writable ? ", data dir writable" : ", data dir blocked") +
           (c.store == Store::available ? ", store available" : ", store unavailable");
}

TEST(MasterKeyCustody, EachSourceWithAndWithoutAWritableDataDirAndCredentialStore) {
    using enum Source;
    using enum Dir;
    using enum Store;
    // What the store holds beforehand: "credential-key" whenever the key sits somewhere else too, so
    // that it shows when it is left alone and when it is replaced.
    const CustodyCase cases[] = {
        {override_key, writable, available, "  override key ", nullptr, "credential-key", 0, ""},
        {override_key, writable, unavailable, "  override key ", nullptr, "credential-key", 0, ""},
        {override_key, blocked, available, "  override key ", nullptr, "credential-key", 0, ""},
        {override_key, blocked, unavailable, "  override key ", nullptr, "credential-key", 0, ""},
        // A store that could not be read is not asked to take the key either.
        {key_file, writable, available, "file-key", "file-key\n", "file-key", 1, ""},
        {key_file, writable, unavailable, "file-key", "file-key\n", "credential-key", 0, ""},
        {legacy_file, writable, available, "legacy-key", "legacy-key\n", "legacy-key", 1, ""},
        {legacy_file, writable, unavailable, "legacy-key", "legacy-key\n", "credential-key", 0, ""},
        {legacy_file, blocked, available, "legacy-key", nullptr, "legacy-key", 1, ""},
        {legacy_file, blocked, unavailable, "legacy-key", nullptr, "credential-key", 0, ""},
        {credential, writable, available, "credential-key", "credential-key\n", "\tcredential-key \r\n", 0,
         ""},
        {credential, writable, unavailable, kGenerated, kGeneratedLine, "\tcredential-key \r\n", 0, ""},
        {credential, blocked, available, "credential-key", nullptr, "\tcredential-key \r\n", 0,
         kPersistWarning},
        {credential, blocked, unavailable, nullptr, nullptr, "\tcredential-key \r\n", 0, kGenerateWarning},
        {none, writable, available, kGenerated, kGeneratedLine, kGenerated, 1, ""},
        {none, writable, unavailable, kGenerated, kGeneratedLine, nullptr, 0, ""},
        {none, blocked, available, nullptr, nullptr, nullptr, 0, kGenerateWarning},
        {none, blocked, unavailable, nullptr, nullptr, nullptr, 0, kGenerateWarning},
    };

    for (const CustodyCase& c : cases) {
        SCOPED_TRACE(describe(c));
        Profile p;
        p.store.available = c.store == Store::available;
        p.store.secret = "credential-key";
        switch (c.source) {
        case Source::override_key:
            p.env.set("QUORVANE_MASTER_KEY", "  override key ");
            break;
        case Source::key_file:
            write_file(p.key_file, "file-key\n");
            fs::permissions(p.parent, fs::perms(kOrdinaryFolder));
            fs::permissions(p.data_dir, fs::perms(kOrdinaryFolder));
            break;
        case Source::legacy_file:
            write_file(p.legacy_file, "legacy-key\n");
            fs::permissions(p.legacy_file, fs::perms(kOrdinaryFile));
            fs::permissions(p.parent, fs::perms(kOrdinaryFolder));
            break;
        case Source::credential:
            p.store.secret = "\tcredential-key \r\n";
            break;
        case Source::none:
            p.store.secret.reset();
            break;
        }
        // As root, permission bits stop nothing; a file standing where the data directory belongs does.
        if (c.dir == Dir::blocked) {
            write_file(p.data_dir, "not a folder");
            fs::permissions(p.parent, fs::perms(kOrdinaryFolder));
        }
        const bool parent_existed = fs::exists(p.parent);
        const bool data_dir_existed = fs::exists(p.data_dir);

        const std::optional<std::string> handed = p.obtain();

        std::string generated;
        if (c.handed == kGenerated) {
            ASSERT_TRUE(handed.has_value());
            EXPECT_THAT(*handed, FullyMatches("[0-9a-f]{64}"));
            generated = *handed;
        } else if (c.handed) {
            EXPECT_EQ(handed, c.handed);
        } else {
            EXPECT_EQ(handed, std::nullopt);
        }
        auto expected = [&](const char* text) -> std::optional<std::string> {
            if (!text)
                return std::nullopt;
            if (text == kGenerated)
                return generated;
            if (text == kGeneratedLine)
                return generated + "\n";
            return std::string(text);
        };

        EXPECT_EQ(file_content(p.key_file), expected(c.key_file));
        if (c.key_file && c.source != Source::key_file) {
            EXPECT_MODE(p.key_file, kUserOnlyFile);
        }
        // Folders the shell creates are the user's alone; folders that were there keep their mode.
        if (c.dir == Dir::blocked) {
            EXPECT_EQ(file_content(p.data_dir), "not a folder");
        } else if (data_dir_existed) {
            EXPECT_MODE(p.data_dir, kOrdinaryFolder);
        } else if (c.key_file) {
            EXPECT_MODE(p.data_dir, kUserOnlyFolder);
        } else {
            EXPECT_FALSE(fs::exists(p.data_dir));
        }
        if (parent_existed) {
            EXPECT_MODE(p.parent, kOrdinaryFolder);
        } else if (c.key_file) {
            EXPECT_MODE(p.parent, kUserOnlyFolder);
        }

        EXPECT_EQ(p.store.secret, expected(c.credential));
        EXPECT_EQ(p.store.write_attempts, c.credential_writes);

        if (c.source == Source::legacy_file) {
            EXPECT_EQ(file_content(p.legacy_file), "legacy-key\n");
            EXPECT_MODE(p.legacy_file, kOrdinaryFile);
        } else {
            EXPECT_FALSE(fs::exists(p.legacy_file.parent_path()));
        }
        EXPECT_EQ(p.err.str(), with_path(c.err, p.key_file));
    }
}

TEST(MasterKeyCustody, KeyFileContentIsTrimmedAndTheFileLeftAsItIs) {
    for (const char* content : {"file-key\r\n", "  file-key  ",
                                "\xE3\x80\x80"
                                "file-key\t\n"}) {
        SCOPED_TRACE(content);
        Profile p;
        write_file(p.key_file, content);
        p.store.secret = "credential-key";

        EXPECT_EQ(p.obtain(), "file-key");
        EXPECT_EQ(file_content(p.key_file), content);
        EXPECT_EQ(p.store.secret, "file-key");
        EXPECT_EQ(p.err.str(), "");
    }
}

TEST(MasterKeyCustody, BlankKeyFileIsReplacedByTheNextSourceThatYieldsAKey) {
    for (const char* content : {"", " \r\n\t "}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(content)));
        Profile p;
        write_file(p.key_file, content);
        p.store.secret = "credential-key";

        EXPECT_EQ(p.obtain(), "credential-key");
        EXPECT_EQ(file_content(p.key_file), "credential-key\n");
        EXPECT_MODE(p.key_file, kUserOnlyFile);
        EXPECT_EQ(std::distance(fs::directory_iterator(p.data_dir), fs::directory_iterator()), 1);
    }
}

// Something at the key file's place that gives no key may be the only copy of one: it is renamed to
// master.key.unusable-<UTC time> (the user's alone) before a key from elsewhere, or a new one, is written.
TEST(MasterKeyCustody, UnusableKeyFileIsKeptAsideBeforeAnotherKeyTakesItsPlace) {
    enum class Thing { not_utf8, overlong_utf8, folder, fifo };
    struct Case {
        Thing thing;
        const char* credential; // nullptr: none, so a key is generated
    };
    const Case cases[] = {
        {Thing::not_utf8, "credential-key"},
        {Thing::not_utf8, nullptr},
        {Thing::overlong_utf8, nullptr},
        {Thing::folder, "credential-key"},
        {Thing::folder, nullptr},
#ifndef _WIN32
        {Thing::fifo, nullptr},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.thing) << " " << (c.credential ? "credential" : "none"));
        Profile p;
        const std::string bytes =
            c.thing == Thing::not_utf8 ? std::string("\xFF\xFE key\n") : std::string("key\xC0\x80\n");
        switch (c.thing) {
        case Thing::not_utf8:
        case Thing::overlong_utf8:
            write_file(p.key_file, bytes);
            break;
        case Thing::folder:
            fs::create_directories(p.key_file);
            write_file(p.key_file / "inside", "kept");
            break;
        case Thing::fifo:
            fs::create_directories(p.data_dir);
#ifndef _WIN32
            ASSERT_EQ(::mkfifo(p.key_file.c_str(), 0644), 0);
#endif
            break;
        }
        if (c.credential)
            p.store.secret = c.credential;

        const auto key = p.obtain();

        ASSERT_TRUE(key.has_value());
        if (c.credential) {
            EXPECT_EQ(*key, c.credential);
        } else {
            EXPECT_THAT(*key, FullyMatches("[0-9a-f]{64}"));
        }
        EXPECT_EQ(file_content(p.key_file), *key + "\n");
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(p.data_dir))
            if (entry.path() != p.key_file)
                aside.push_back(entry.path());
        ASSERT_THAT(aside, SizeIs(1));
        EXPECT_THAT(aside[0].filename().string(), FullyMatches("master\\.key\\.unusable-[0-9]{8}T[0-9]{6}Z"));
        EXPECT_MODE(aside[0], kUserOnlyFile);
        switch (c.thing) {
        case Thing::not_utf8:
        case Thing::overlong_utf8:
            EXPECT_EQ(file_content(aside[0]), bytes);
            break;
        case Thing::folder:
            fs::permissions(aside[0], fs::perms::owner_all);
            EXPECT_EQ(file_content(aside[0] / "inside"), "kept");
            break;
        case Thing::fifo:
            EXPECT_TRUE(fs::is_fifo(aside[0]));
            break;
        }
        EXPECT_EQ(p.err.str(), "");
    }
}

// When the unusable key file cannot be moved (here: its kept name would be longer than a path may be;
// on Windows: another program holds it open and does not let it move), no new key is made: the engine
// starts without one and the file stays.
TEST(MasterKeyCustody, UnusableKeyFileThatCannotBeMovedStopsANewKey) {
    TempDir root;
    fs::path data_dir = root.path();
#ifndef _WIN32
    // Long enough that master.key fits within the longest path and master.key.unusable-… does not.
    while (data_dir.string().size() + std::string_view("/master.key").size() < 4080)
        data_dir /= std::string(std::min<std::size_t>(200, 4080 - data_dir.string().size() - 12), 'd');
    fs::create_directories(data_dir);
#endif
    const fs::path key_file = data_dir / "master.key";
    write_file(key_file, "\xFF\xFE key\n");
#ifdef _WIN32
    struct Holder {
        HANDLE handle;
        ~Holder() { ::CloseHandle(handle); }
    } holder{
        ::CreateFileW(key_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
#endif
    platform::MapEnvironment env{{{"QUORVANE_DATA_DIR", data_dir.string()}}};
    FakeCredentialStore store;
    std::ostringstream err;

    EXPECT_FALSE(obtain_master_key(nullptr, env, store, err).has_value());

    EXPECT_EQ(file_content(key_file), "\xFF\xFE key\n");
    EXPECT_EQ(store.secret, std::nullopt);
    EXPECT_THAT(err.str(),
                StartsWith("[security] could not set aside the unusable key file " + key_file.string()));
    EXPECT_THAT(err.str(), EndsWith("the engine starts without one\n"));
}

// The credential is written only when it lacks the key, and a different key it held is kept first.
TEST(MasterKeyCustody, CredentialFollowsTheKeyFileWithoutLosingAKey) {
    struct Case {
        const char* name;
        std::optional<std::string> held; // nullopt: no credential
        bool available;
        bool can_keep;
        std::optional<std::string> after;
        int writes;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true, true, "file-key", 1, std::nullopt},
        {"same key", "file-key", true, true, "file-key", 0, std::nullopt},
        {"same key untrimmed", " file-key\n", true, true, " file-key\n", 0, std::nullopt},
        {"other key", "other-key", true, true, "file-key", 1, "other-key"},
        {"other key, copy refused", "other-key", true, false, "other-key", 0, std::nullopt},
        {"blank", " \n", true, false, "file-key", 1, std::nullopt},
        {"not UTF-8", "\xFF\xFE", true, true, "file-key", 1, "\xFF\xFE"},
        {"unavailable", "other-key", false, true, "other-key", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        write_file(p.key_file, "file-key\n");
        p.store.secret = c.held;
        p.store.available = c.available;
        p.store.can_keep = c.can_keep;

        EXPECT_EQ(p.obtain(), "file-key");

        EXPECT_EQ(p.store.secret, c.after);
        EXPECT_EQ(p.store.write_attempts, c.writes);
        if (c.kept) {
            ASSERT_THAT(p.store.kept, SizeIs(1));
            EXPECT_THAT(p.store.kept[0].first, FullyMatches("master-key-replaced-[0-9]{8}T[0-9]{6}Z"));
            EXPECT_EQ(p.store.kept[0].second, *c.kept);
        } else {
            EXPECT_THAT(p.store.kept, IsEmpty());
        }
    }
}

TEST(MasterKeyCustody, UnusableCredentialLeadsToANewKeyThatReplacesIt) {
    for (const char* secret : {"", " \n ", "\xFF\xFE"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(secret)));
        Profile p;
        p.store.secret = secret;

        const auto key = p.obtain();
        ASSERT_TRUE(key.has_value());
        EXPECT_THAT(*key, FullyMatches("[0-9a-f]{64}"));
        EXPECT_EQ(file_content(p.key_file), *key + "\n");
        EXPECT_EQ(p.store.secret, key);
    }
}

TEST(MasterKeyCustody, OverrideThatIsBlankOrNotUtf8IsIgnored) {
    for (const char* given : {"", "   ", "\t\r\n", "\xE3\x80\x80",
                              "\xFF"
                              "key"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(given)));
        Profile p;
        p.env.set("QUORVANE_MASTER_KEY", given);
        write_file(p.key_file, "file-key\n");

        EXPECT_EQ(p.obtain(), "file-key");
        EXPECT_EQ(p.store.secret, "file-key");
    }
}

TEST(MasterKeyCustody, GeneratedKeyIsFoundAgainAtTheNextLaunchAndEachProfileGetsItsOwn) {
    Profile p;
    const auto first = p.obtain();
    ASSERT_TRUE(first.has_value());
    EXPECT_THAT(*first, FullyMatches("[0-9a-f]{64}"));

    // The next launch, with the credential gone, reads the key file.
    p.store.secret.reset();
    EXPECT_EQ(p.obtain(), first);
    EXPECT_EQ(p.store.secret, first);

    Profile other;
    EXPECT_NE(other.obtain(), first);
}

TEST(MasterKeyCustody, LegacyKeyIsTakenOverOnceAndTheKeyFileWinsFromThenOn) {
    Profile p;
    write_file(p.legacy_file, " legacy-key\r\n");
    EXPECT_EQ(p.obtain(), "legacy-key");
    EXPECT_EQ(file_content(p.key_file), "legacy-key\n");

    // A later change to the legacy file no longer matters.
    write_file(p.legacy_file, "other-key\n");
    EXPECT_EQ(p.obtain(), "legacy-key");
    EXPECT_EQ(file_content(p.legacy_file), "other-key\n");
}

// The launch waits for the disk only: where a key file gives the key, the credential store is neither
// read nor written before the key is handed over.
TEST(MasterKeyCustody, SettlingTouchesTheStoreOnlyWhenNoKeyFileGivesTheKey) {
    struct Case {
        const char* name;
        const char* key_file;
        const char* legacy_file;
        int reads;
        bool mirror;
    } cases[] = {
        {"key file", "file-key\n", nullptr, 0, true},
        {"legacy key file", nullptr, "legacy-key\n", 0, true},
        {"credential", nullptr, nullptr, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        p.store.secret = "credential-key";
        p.store.locked = true;
        if (c.key_file)
            write_file(p.key_file, c.key_file);
        if (c.legacy_file)
            write_file(p.legacy_file, c.legacy_file);
        const SettledKey settled = settle_master_key(nullptr, p.env, p.store, p.err);
        ASSERT_TRUE(settled.key.has_value());
        EXPECT_EQ(p.store.reads, c.reads);
        EXPECT_EQ(p.store.write_attempts, 0);
        EXPECT_EQ(settled.mirror.has_value(), c.mirror);
        EXPECT_EQ(file_content(p.key_file).has_value(), true);
    }
}

// The keyring's prompt is shown once for a copy of the key: refused (or left unanswered), it is not
// shown again at later starts, but a keyring that opens without asking, or a new key, mirrors again.
TEST(MasterKeyCustody, RefusedKeyringPromptIsNotRaisedAgainForTheSameKey) {
    Profile p;
    TempDir state_dir;
    settings::SettingsStore state(state_dir.path() / "state.json");
    write_file(p.key_file, "file-key\n");
    p.store.secret = "old-key";
    p.store.locked = true;
    p.store.user_unlocks = false;
    auto start = [&] {
        const SettledKey settled = settle_master_key(nullptr, p.env, p.store, p.err);
        ASSERT_TRUE(settled.mirror.has_value());
        keep_credential_in_step(*settled.mirror, state, [&](platform::CredentialStoreLimits limits) {
            p.store.prompts = limits.prompts;
            return std::make_unique<StoreView>(p.store);
        });
    };

    start();
    EXPECT_EQ(p.store.prompts_shown, 1);
    EXPECT_EQ(p.store.secret, "old-key");
    // Remembered in the state file, so a new run of the shell knows it too.
    settings::SettingsStore reread(state_dir.path() / "state.json");
    EXPECT_TRUE(
        keyring_prompt_declined(reread, settle_master_key(nullptr, p.env, p.store, p.err).mirror->identity));

    start();
    start();
    EXPECT_EQ(p.store.prompts_shown, 1) << "the refused prompt was shown again";
    EXPECT_EQ(p.store.secret, "old-key");

    // The keyring was unlocked some other way: the mirror is made without asking, and forgotten.
    p.store.locked = false;
    start();
    EXPECT_EQ(p.store.prompts_shown, 1);
    EXPECT_EQ(p.store.secret, "file-key");
    ASSERT_EQ(p.store.kept.size(), 1u);
    EXPECT_EQ(p.store.kept[0].second, "old-key");
    EXPECT_FALSE(state.has("keyring"));

    // Refused again, then the key file is replaced by another key: that one asks again.
    p.store.locked = true;
    p.store.secret = "other-key";
    start();
    EXPECT_EQ(p.store.prompts_shown, 2);
    start();
    EXPECT_EQ(p.store.prompts_shown, 2);
    ASSERT_TRUE(write_key_file(p.data_dir, p.key_file, "new-key"));
    p.store.user_unlocks = true;
    start();
    EXPECT_EQ(p.store.prompts_shown, 3);
    EXPECT_EQ(p.store.secret, "new-key");
}

TEST(LegacyKeyFile, IsInTheSiblingFolderTindrel) {
    struct Case {
        const char* data_dir;
        std::optional<fs::path> legacy;
    };
    const Case cases[] = {
        {"/home/ann/.local/share/Quorvane", "/home/ann/.local/share/Tindrel/master.key"},
        {"/home/ann/.local/share/Quorvane/", "/home/ann/.local/share/Tindrel/master.key"},
        {"/home/ann/.local/share/Quorvane/.", "/home/ann/.local/share/Tindrel/master.key"},
        {"/Quorvane", "/Tindrel/master.key"},
        {"/", std::nullopt},
        {"//", std::nullopt},
        {"data/Quorvane", "data/Tindrel/master.key"},
        // A single relative name lies in the working directory, and so does its sibling.
        {"Quorvane", "Tindrel/master.key"},
        {"Quorvane/", "Tindrel/master.key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data_dir);
        EXPECT_EQ(legacy_key_file(c.data_dir), c.legacy);
    }
}

TEST(MasterKeyCustody, RelativeDataDirectoryAndItsLegacySiblingAreInTheWorkingDirectory) {
    TempDir cwd;
    WorkingDirectory in_cwd(cwd.path());
    write_file("Tindrel/master.key", "legacy-key\n");
    platform::MapEnvironment env{{{"QUORVANE_DATA_DIR", "Quorvane"}}};
    FakeCredentialStore store;
    std::ostringstream err;

    const auto key = obtain_master_key(nullptr, env, store, err);

    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->view(), "legacy-key");
    EXPECT_EQ(file_content(cwd.path() / "Quorvane" / "master.key"), "legacy-key\n");
    EXPECT_EQ(store.secret, "legacy-key");
}

TEST(MasterKeyCustody, WarningNamesTheRelativeKeyFileAsGiven) {
    TempDir cwd;
    WorkingDirectory in_cwd(cwd.path());
    write_file("Quorvane", "not a folder");
    platform::MapEnvironment env{{{"QUORVANE_DATA_DIR", "Quorvane"}}};
    FakeCredentialStore store;
    std::ostringstream err;

    const auto key = obtain_master_key(nullptr, env, store, err);

    EXPECT_FALSE(key.has_value());
    EXPECT_EQ(err.str(), with_path(kGenerateWarning, fs::path("Quorvane") / "master.key"));
}

} // namespace
} // namespace quorvane::keys
