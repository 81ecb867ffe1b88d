/*
 * Checks how the engine's data folder and the folder for diagnostics are chosen from environment
 * variables, and how the two diagnostic files are written. The choices run as tables over made-up
 * environments, so the real one plays no part. The writers work in a fresh temporary folder; the
 * status writer finds it through TMPDIR, while the log writer is given its path.
 */
#include "engine/data_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <sys/stat.h>

#include "files.h"
#include "platform/output_file.h"
#include "result_matchers.h"

namespace quorvane::engine {
namespace {

using platform::MapEnvironment;
using test_support::Failed;
using test_support::FailedAs;
namespace fs = std::filesystem;

// Variables that are not listed are unset, which the rules may treat differently from empty ones.
MapEnvironment vars(std::initializer_list<std::pair<const std::string, std::string>> list) {
    return MapEnvironment(std::map<std::string, std::string, std::less<>>(list.begin(), list.end()));
}

TEST(ResolveDataDir, TakesTheFirstRuleThatApplies) {
    struct Case {
        const char* what;
        MapEnvironment env;
        // Paths compare element by element, so a trailing slash counts: "/data/q/" is not equal to
        // "/data/q".
        fs::path expected;
    } cases[] = {
        {"override trimmed of spaces", vars({{"QUORVANE_DATA_DIR", "  /data/my q  "}, {"HOME", "/home/u"}}),
         "/data/my q"},
        {"override trimmed of Unicode white space", vars({{"QUORVANE_DATA_DIR", "\u3000\t/data/q\u00a0\n"}}),
         "/data/q"},
        {"override used unchanged, no product folder", vars({{"QUORVANE_DATA_DIR", "/data/q/"}}), "/data/q/"},
        {"relative override stays relative", vars({{"QUORVANE_DATA_DIR", "rel/dir"}}), "rel/dir"},
        {"blank override ignored", vars({{"QUORVANE_DATA_DIR", " \u2003 "}, {"XDG_DATA_HOME", "/xdg"}}),
         "/xdg/Quorvane"},
        {"empty override ignored", vars({{"QUORVANE_DATA_DIR", ""}, {"HOME", "/home/u"}}),
         "/home/u/.local/share/Quorvane"},
        {"override that is not UTF-8 counts as absent",
         vars({{"QUORVANE_DATA_DIR", "/data/\xff"}, {"HOME", "/home/u"}}), "/home/u/.local/share/Quorvane"},
        {"absolute XDG_DATA_HOME", vars({{"XDG_DATA_HOME", "/xdg data"}, {"HOME", "/home/u"}}),
         "/xdg data/Quorvane"},
        {"empty XDG_DATA_HOME ignored", vars({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}),
         "/home/u/.local/share/Quorvane"},
        {"relative XDG_DATA_HOME ignored", vars({{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/u"}}),
         "/home/u/.local/share/Quorvane"},
        {"XDG_DATA_HOME that is not UTF-8 ignored", vars({{"XDG_DATA_HOME", "/x\xc3"}, {"HOME", "/home/u"}}),
         "/home/u/.local/share/Quorvane"},
        {"HOME with spaces", vars({{"HOME", "/home/a b"}}), "/home/a b/.local/share/Quorvane"},
        {"HOME that is not UTF-8 counts as absent", vars({{"HOME", "/home/\xe9t\xe9"}}), "Quorvane"},
        {"empty HOME is still joined", vars({{"HOME", ""}}), ".local/share/Quorvane"},
        {"nothing set", MapEnvironment(), "Quorvane"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_data_dir(c.env), c.expected) << c.what;
}

// An empty or relative value is passed over, not joined to anything: TMPDIR "tmp" with
// XDG_RUNTIME_DIR "/run/user/1000" gives the latter, and "/tmp" is left when neither is absolute.
TEST(DiagnosticsTempDir, TmpdirThenRuntimeFolderWhenAbsoluteElseTmp) {
    struct Case {
        MapEnvironment env;
        fs::path expected;
    } cases[] = {
        {MapEnvironment(), "/tmp"},
        {vars({{"TMPDIR", "/var/tmp/u 1"}}), "/var/tmp/u 1"},
        {vars({{"TMPDIR", "/var/tmp/u"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}), "/var/tmp/u"},
        {vars({{"TMPDIR", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}), "/run/user/1000"},
        {vars({{"TMPDIR", "tmp"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}), "/run/user/1000"},
        {vars({{"XDG_RUNTIME_DIR", "run/user"}}), "/tmp"},
        {vars({{"TMPDIR", ""}}), "/tmp"},
        {vars({{"TMPDIR", "tmp"}}), "/tmp"},
        // A path is bytes here; TMPDIR is taken whether or not it is UTF-8.
        {vars({{"TMPDIR", "/tmp/\xff"}}), "/tmp/\xff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(temp_dir(c.env), c.expected) << c.expected;
}

TEST(WriteEngineStatus, EachMessageReplacesTheFileWhole) {
    test_support::TempDir temp;
    const MapEnvironment env({{"TMPDIR", temp.path().string()}});
    const fs::path status = temp.path() / kEngineStatusFile;

    write_engine_status(env, "url=http://127.0.0.1:47831 local=true healthy=false\n");
    EXPECT_EQ(test_support::read_file(status), "url=http://127.0.0.1:47831 local=true healthy=false\n");
    // Shorter than the first message, so any of the old text left behind would show.
    write_engine_status(env, "spawned ok: pid=42");
    EXPECT_EQ(test_support::read_file(status), "spawned ok: pid=42");
    // An empty message leaves an empty file; it does not remove it.
    write_engine_status(env, "");
    EXPECT_EQ(test_support::read_file(status), "");

    struct stat info {};
    // Checked after several writes, so replacing the file must keep it private too.
    ASSERT_EQ(::stat(status.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the temporary folder is shared with other users";
}

// The writer gives its caller no sign of failure, so the test can only check that it returns and
// leaves the folder as it was.
TEST(WriteEngineStatus, FailuresAreSwallowed) {
    test_support::TempDir temp;
    // No such folder.
    write_engine_status(vars({{"TMPDIR", (temp.path() / "missing").string()}}), "lost");
    // The missing folder must not be created to make room for the file.
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));

    // A folder where the file should be.
    fs::create_directory(temp.path() / kEngineStatusFile);
    write_engine_status(vars({{"TMPDIR", temp.path().string()}}), "lost");
    EXPECT_TRUE(fs::is_directory(temp.path() / kEngineStatusFile));
}

TEST(AppendDiagnostic, AppendsToAPrivateFileCreatedOnFirstUse) {
    test_support::TempDir temp;
    const fs::path log = temp.path() / kUpdaterLogFile;
    EXPECT_TRUE(append_diagnostic(log, "[1] first\n"));
    EXPECT_TRUE(append_diagnostic(log, "[2] second\n"));
    EXPECT_EQ(test_support::read_file(log), "[1] first\n[2] second\n");
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Unlike the status writer, this one reports failure to its caller.
    EXPECT_THAT(append_diagnostic(temp.path() / "missing" / kUpdaterLogFile, "lost\n"), Failed());
}

// What another user of a shared temporary folder can plant at a diagnostic file's name. Neither writer
// may write to it, change it, or wait on it.
TEST(DiagnosticFiles, WhatIsNotOurOwnRegularFileIsLeftAlone) {
    const bool root = ::geteuid() == 0;
    for (const std::string_view name : {kEngineStatusFile, kUpdaterLogFile}) {
        for (const test_support::Planted kind : test_support::all_planted_kinds()) {
            if (kind == test_support::Planted::OtherUsersFile && !root)
                continue; // only root can make a file another user's
            SCOPED_TRACE(std::string(name) + " " + test_support::describe(kind));
            // A new folder for each kind, so nothing planted earlier is in the way of the next.
            test_support::TempDir temp;
            const fs::path path = temp.path() / name;
            // Planted before the writer runs; the returned path goes back into the check below
            // together with the kind.
            const fs::path victim = test_support::plant(kind, path);
            // The status writer swallows its refusal, so only the check after it can judge that
            // case. The log writer must also name the reason, Foreign.
            if (name == kEngineStatusFile)
                write_engine_status(vars({{"TMPDIR", temp.path().string()}}), "spawned ok: pid=1");
            else
                EXPECT_THAT(append_diagnostic(path, "[1] line\n"), FailedAs(platform::FileError::Foreign));
            EXPECT_TRUE(test_support::planted_untouched(kind, path, victim));
        }
    }
}

} // namespace
} // namespace quorvane::engine
