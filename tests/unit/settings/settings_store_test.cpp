/*
 * Checks a settings store that keeps one JSON object in memory and writes it to a file on save.
 * The first use reads the file, set changes memory, and save puts the whole object back; a second
 * open does not read again, while reload does and drops unsaved changes. A file with unusable
 * contents is moved aside so that a fresh one can be saved, and one that cannot be read or moved
 * makes save fail instead. The path tests pass in made-up environments; the others work in a
 * temporary folder tree and look at what is left there.
 */
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files.h"
#include "result_matchers.h"
#include "settings/settings_store.h"
#include "settings/shell_state.h"

namespace quorvane::settings {
namespace {

using test_support::Failed;
using test_support::Succeeded;

namespace fs = std::filesystem;
using nlohmann::json;

using quorvane::test_support::TempDir;

using quorvane::test_support::read_file;

using quorvane::test_support::write_file;

// Sorted because directory_iterator gives no fixed order. Subfolders are not entered, so a folder
// appears as one entry.
std::vector<std::string> folder_listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The two folders below the temporary one are not created here, so a test starts with no settings
// folder until something writes into it. The test framework builds a new fixture object for each
// test.
class SettingsStoreTest : public testing::Test {
protected:
    fs::path folder() const { return m_dir.path() / "config" / "app.quorvane.desktop"; }
    fs::path file() const { return folder() / "quorvane.json"; }
    TempDir m_dir;
};

// The folder rules of the POSIX systems; Windows takes RoamingAppData from the system, whatever the
// environment says.
#ifndef _WIN32
TEST(SettingsStorePathTest, FollowsXdgConfigHomeThenHome) {
    using platform::MapEnvironment;
    const fs::path expected_xdg = "/xdg/app.quorvane.desktop/quorvane.json";
    const fs::path expected_home = "/home/u/.config/app.quorvane.desktop/quorvane.json";
    // An XDG value must be absolute to count: a relative one and the empty string fall through to
    // HOME. HOME is held to the same rule but has nothing after it, so home/u gives a failure and
    // not a path under the current folder.
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        std::optional<fs::path> expected;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, expected_xdg},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, expected_home},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, expected_home},
        {{{"HOME", "/home/u"}}, expected_home},
        {{{"HOME", "home/u"}}, std::nullopt},
        {{{"HOME", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = SettingsStore::default_path(MapEnvironment(c.env));
        if (c.expected) {
            ASSERT_THAT(path, Succeeded());
            EXPECT_EQ(*path, *c.expected);
        } else {
            // The streamed text is evaluated when the check fails, which is when path does hold a
            // value, so there is something to dereference.
            EXPECT_THAT(path, Failed()) << *path;
        }
    }
}

// The shell's own state goes to the state folder, never beside the settings that pages can write.
TEST(SettingsStorePathTest, ShellStateFollowsXdgStateHomeThenHome) {
    using platform::MapEnvironment;
    const fs::path expected_xdg = "/xdg/app.quorvane.desktop/state.json";
    const fs::path expected_home = "/home/u/.local/state/app.quorvane.desktop/state.json";
    // The first row sets XDG_CONFIG_HOME too, which shows that it has no say in where the state
    // goes.
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        std::optional<fs::path> expected;
    } cases[] = {
        {{{"XDG_STATE_HOME", "/xdg"}, {"XDG_CONFIG_HOME", "/config"}, {"HOME", "/home/u"}}, expected_xdg},
        {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/home/u"}}, expected_home},
        {{{"HOME", "/home/u"}}, expected_home},
        {{{"HOME", "home/u"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = settings::shell_state_path(MapEnvironment(c.env));
        if (c.expected) {
            ASSERT_THAT(path, Succeeded());
            EXPECT_EQ(*path, *c.expected);
        } else {
            EXPECT_THAT(path, Failed()) << *path;
        }
    }
}

TEST(SettingsStorePathTest, ShellStateIsOneStoreSoThatItsUsersDoNotDropEachOthersMembers) {
    TempDir dir;
    const platform::MapEnvironment env{{{"XDG_STATE_HOME", dir.path().string()}}};
    auto first = settings::shell_state_for_user(env);
    auto second = settings::shell_state_for_user(env);
    // Both calls must have handed out the same store. first is never saved, so keyring can reach
    // the file through second alone; with two separate stores, second would write a file holding
    // update and nothing else.
    first->set("keyring", json::object());
    second->set("update", json::object());
    ASSERT_THAT(second->save(), Succeeded());
    EXPECT_THAT(read_file(dir.path() / "app.quorvane.desktop" / "state.json"),
                testing::AllOf(testing::HasSubstr("keyring"), testing::HasSubstr("update")));
}

TEST(SettingsStorePathTest, WithoutAFolderTheStoreWorksInMemoryAndSaysWhyItCannotSave) {
    // An empty environment gives no path, yet a store is still handed out. The failure surfaces in
    // open() and save(), while set and get go on working.
    auto store = SettingsStore::for_user(platform::MapEnvironment());
    EXPECT_THAT(store->open(), Failed());
    store->set("serverUrl", "https://mail.example.com");
    EXPECT_EQ(store->get("serverUrl"), json("https://mail.example.com"));
    auto saved = store->save();
    ASSERT_THAT(saved, Failed());
    EXPECT_THAT(saved.error().message, testing::HasSubstr("HOME"));
}
#endif

TEST_F(SettingsStoreTest, UnusableFileGivesAnEmptyStoreAndIsKeptAsideForTheUser) {
    // Valid JSON is not enough, since members need an object to live in. An empty file counts as
    // unusable too, unlike an absent one.
    const std::string_view contents[] = {
        "{\"serverUrl\": \"https://mail.example.com\",", // cut short by a hand edit
        "[\"https://mail.example.com\"]",                // JSON, but not an object
        "\"https://mail.example.com\"",
        "",
        "{\"serverUrl\": \"\xff\"}", // not UTF-8
    };
    for (auto content : contents) {
        SCOPED_TRACE(content);
        write_file(file(), content);
        SettingsStore store(file());
        ASSERT_THAT(store.open(), Succeeded());
        EXPECT_EQ(store.length(), 0u);
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_EQ(read_file(folder() / "quorvane.json.bad"), content);

        // Saving afterwards writes a fresh file and leaves the kept copy alone.
        store.set("serverUrl", "http://127.0.0.1:47831");
        ASSERT_THAT(store.save(), Succeeded());
        EXPECT_EQ(json::parse(read_file(file())), json({{"serverUrl", "http://127.0.0.1:47831"}}));
        EXPECT_EQ(read_file(folder() / "quorvane.json.bad"), content);
        // Without this the next round's copy would find quorvane.json.bad taken and get a number,
        // and the check above would read the old one.
        fs::remove_all(folder());
    }
}

// Earlier copies are never overwritten: each bad file gets the next free number.
TEST_F(SettingsStoreTest, KeptCopiesAreNumberedAndNeverOverwritten) {
    // Two names are already taken, the plain one by a file and .1 by a folder that write_file
    // creates for its child, so the next copy must become .bad.2.
    write_file(folder() / "quorvane.json.bad", "first");
    write_file(folder() / "quorvane.json.bad.1" / "occupied", ""); // anything in the way counts
    write_file(file(), "{ hand edit in progress");

    SettingsStore store(file());
    ASSERT_THAT(store.open(), Succeeded());

    EXPECT_EQ(read_file(folder() / "quorvane.json.bad"), "first");
    EXPECT_TRUE(fs::is_directory(folder() / "quorvane.json.bad.1"));
    EXPECT_EQ(read_file(folder() / "quorvane.json.bad.2"), "{ hand edit in progress");
    EXPECT_FALSE(fs::exists(file()));
}

// A file that could not be read (here: an I/O error, which /proc/self/mem gives at offset 0; or no
// permission, when not run as root) may well hold good settings. It is not moved, and the store, empty
// for the run, refuses to save over it; so does a bad file that cannot be moved aside (here: its kept
// name would be longer than a path may be).
TEST_F(SettingsStoreTest, FileThatCannotBeReadOrKeptAsideIsNeverOverwritten) {
    struct Case {
        const char* name;
        // Run inside the loop and not while the table is built, because cases share file() and
        // must find that path free.
        std::function<fs::path()> prepare; // returns the store's file
        const char* error_part;
    };
#ifdef _WIN32
    // Held open by another program that shares nothing, the way an editor or a backup tool may hold it.
    struct Holder {
        // Closes the file when an ASSERT ends the test early; the loop resets the handle after its
        // own close, so that it is not closed twice.
        HANDLE handle = INVALID_HANDLE_VALUE;
        ~Holder() {
            if (handle != INVALID_HANDLE_VALUE)
                ::CloseHandle(handle);
        }
    } holder;
    const Case cases[] = {
        {"held without sharing",
         [&] {
             write_file(file(), R"({"serverUrl":"https://mail.example.com"})");
             holder.handle =
                 ::CreateFileW(file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             return file();
         },
         "could not be read"},
    };
#else
    const Case cases[] = {
        {"I/O error",
         [&] {
             fs::create_directories(folder());
             fs::create_symlink("/proc/self/mem", file());
             return file();
         },
         "could not be read"},
        {"no permission",
         [&] {
             write_file(file(), R"({"serverUrl":"https://mail.example.com"})");
             fs::permissions(file(), fs::perms::none);
             return file();
         },
         "could not be read"},
        {"bad and cannot be moved",
         [&] {
             // Worked out in bytes: each step adds a slash and at most 200 letters, which keeps
             // the added names under the usual limit of 255, and the loop ends at 4086 or 4087.
             // With /q.json that makes at most 4094, which fits; .bad brings it to at least 4097,
             // which does not.
             fs::path dir = m_dir.path();
             // q.json fits within the longest path (4095 bytes), q.json.bad does not.
             while (dir.string().size() < 4086)
                 dir /= std::string(std::min<std::size_t>(200, 4086 - dir.string().size()), 'd');
             fs::create_directories(dir);
             write_file(dir / "q.json", "{ hand edit in progress");
             return dir / "q.json";
         },
         "could not be moved aside"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef _WIN32
        // The loop moves on instead of using GTEST_SKIP, so the cases after this one still run.
        if (std::string_view(c.name) == "no permission" && ::geteuid() == 0)
            continue; // root reads it anyway
#endif
        const fs::path path = c.prepare();
#ifdef _WIN32
        // The holder keeps even a look at the file out; it holds what the case wrote.
        const std::string before = R"({"serverUrl":"https://mail.example.com"})";
#else
        const std::string before = fs::is_symlink(path) ? fs::read_symlink(path).string() : read_file(path);
#endif

        SettingsStore store(path);
        ASSERT_THAT(store.open(), Succeeded());
        EXPECT_EQ(store.length(), 0u);
        store.set("serverUrl", "https://other.example.com");
        auto saved = store.save();

        ASSERT_THAT(saved, Failed());
        EXPECT_THAT(saved.error().message, testing::HasSubstr(c.error_part));
        EXPECT_THAT(saved.error().message, testing::HasSubstr(path.string()));
#ifdef _WIN32
        ::CloseHandle(std::exchange(holder.handle, INVALID_HANDLE_VALUE));
#endif
        // On Windows the holder has to let go before this, or the read would be shut out as well.
        EXPECT_EQ(fs::is_symlink(path) ? fs::read_symlink(path).string() : read_file(path), before);
        // A single entry means neither a .bad copy nor a temporary file was left beside it.
        EXPECT_THAT(folder_listing(path.parent_path()), testing::ElementsAre(path.filename().string()));
        // Clears file() for the next case, which would otherwise find the link the first one left.
        // The long path lies outside folder() and has no case after it.
        fs::remove_all(folder());
    }
}

TEST_F(SettingsStoreTest, AbsentFileGivesAnEmptyStoreAndSaveCreatesPrivateFolders) {
    SettingsStore store(file());
    ASSERT_THAT(store.open(), Succeeded());
    EXPECT_EQ(store.length(), 0u);
    // Opening creates nothing on disk; the folders come with the first save.
    EXPECT_FALSE(fs::exists(folder()));

    store.set("serverUrl", "https://mail.example.com");
    ASSERT_THAT(store.save(), Succeeded());
    EXPECT_EQ(json::parse(read_file(file())), json({{"serverUrl", "https://mail.example.com"}}));
#ifndef _WIN32
    // Both levels are checked, because save has to create the parent as well. The mask 0777 cuts
    // the file type out of st_mode, and 0700 leaves access to the owner alone.
    for (const auto& dir : {folder(), folder().parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
#endif
    EXPECT_THAT(folder_listing(folder()), testing::ElementsAre("quorvane.json"));
}

TEST_F(SettingsStoreTest, KeepsMembersItDoesNotKnow) {
    const json original = {{"serverUrl", "http://old.example"},
                           {"theme", {{"dark", true}, {"accent", "#43c6ff"}}},
                           {"recent", {1, 2.5, nullptr, "x"}}};
    write_file(file(), original.dump());
    SettingsStore store(file());
    // No open() comes first, so the store must load the file by itself; otherwise save would write
    // serverUrl alone and drop theme and recent.
    store.set("serverUrl", "https://mail.example.com");
    ASSERT_THAT(store.save(), Succeeded());

    json expected = original;
    expected["serverUrl"] = "https://mail.example.com";
    EXPECT_EQ(json::parse(read_file(file())), expected);
}

TEST_F(SettingsStoreTest, FailedSaveLeavesTheOldFileAndNoTemporaryFiles) {
    write_file(file(), R"({"serverUrl":"http://old.example"})");
    SettingsStore store(file());
    store.set("serverUrl", "https://new.example");
    ASSERT_THAT(store.save(), Succeeded());
    EXPECT_THAT(folder_listing(folder()), testing::ElementsAre("quorvane.json"));

    // A folder in the file's place cannot be replaced: the save fails, and what was there stays.
    fs::remove(file());
    write_file(file() / "keep.txt", "mine");
    store.set("serverUrl", "https://newer.example");
    auto saved = store.save();
    ASSERT_THAT(saved, Failed());
    EXPECT_FALSE(saved.error().message.empty());
    EXPECT_EQ(read_file(file() / "keep.txt"), "mine");
    EXPECT_THAT(folder_listing(folder()), testing::ElementsAre("quorvane.json"));
    // The failed save does not roll memory back, so the new value is still there for a later save.
    EXPECT_EQ(store.get("serverUrl"), json("https://newer.example"));
}

TEST_F(SettingsStoreTest, SaveFailsWithTheReasonWhenTheFolderCannotBeCreated) {
    // config is the parent of folder(), so a plain file by that name blocks the creation of both
    // levels.
    write_file(m_dir.path() / "config", "a file where the folder should be");
    SettingsStore store(file());
    store.set("serverUrl", "https://mail.example.com");
    auto saved = store.save();
    ASSERT_THAT(saved, Failed());
    EXPECT_THAT(saved.error().message, testing::HasSubstr("config"));
    EXPECT_EQ(read_file(m_dir.path() / "config"), "a file where the folder should be");
    EXPECT_EQ(store.get("serverUrl"), json("https://mail.example.com"));
}

TEST_F(SettingsStoreTest, ReadsTheFileOnceUntilReloaded) {
    write_file(file(), R"({"serverUrl":"http://first.example","other":1})");
    SettingsStore store(file());
    ASSERT_THAT(store.open(), Succeeded());
    write_file(file(), R"({"serverUrl":"http://second.example"})");
    ASSERT_THAT(store.open(), Succeeded());
    EXPECT_EQ(store.get("serverUrl"), json("http://first.example"));

    store.set("unsaved", true);
    ASSERT_THAT(store.reload(), Succeeded());
    // reload replaces and does not merge: unsaved is gone, and so is other, which the second file
    // lacks.
    EXPECT_EQ(store.entries(),
              (std::vector<std::pair<std::string, json>>{{"serverUrl", "http://second.example"}}));
}

TEST_F(SettingsStoreTest, KeyValueOperations) {
    SettingsStore store(file());
    // Set as b, a, c, but keys() and values() come back sorted by key, and position by position
    // they belong together.
    store.set("b", 2);
    store.set("a", "one");
    store.set("c", json::array({1, 2}));
    EXPECT_TRUE(store.has("a"));
    EXPECT_FALSE(store.has("z"));
    EXPECT_EQ(store.get("z"), std::nullopt);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(store.values(), (std::vector<json>{"one", 2, json::array({1, 2})}));
    EXPECT_EQ(store.length(), 3u);
    EXPECT_TRUE(store.remove("b"));
    EXPECT_FALSE(store.remove("b"));
    EXPECT_EQ(store.length(), 2u);
    store.clear();
    EXPECT_EQ(store.length(), 0u);
    store.set("a", 1);
    store.reset();
    EXPECT_EQ(store.length(), 0u);
}

TEST_F(SettingsStoreTest, TwoThreadsCanUseTheStoreAtOnce) {
    SettingsStore store(file());
    constexpr int kPerThread = 300;
    // The prefixes keep the key sets apart, a0 to a299 and b0 to b299, so a thread can expect its
    // own value back whatever the other does. Saves happen at i = 0, 50 and so on up to 250, six
    // per thread, while the other thread may be changing the store.
    auto worker = [&](const std::string& prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            store.set(prefix + std::to_string(i), i);
            EXPECT_EQ(store.get(prefix + std::to_string(i)), json(i));
            (void)store.keys();
            if (i % 50 == 0) {
                EXPECT_THAT(store.save(), Succeeded());
            }
        }
    };
    std::thread first(worker, "a");
    std::thread second(worker, "b");
    first.join();
    second.join();
    // That is 600 members; a lost update would leave fewer.
    EXPECT_EQ(store.length(), 2u * kPerThread);
    ASSERT_THAT(store.save(), Succeeded());
    EXPECT_EQ(json::parse(read_file(file())).size(), 2u * kPerThread);
    EXPECT_THAT(folder_listing(folder()), testing::ElementsAre("quorvane.json"));
}

} // namespace
} // namespace quorvane::settings
