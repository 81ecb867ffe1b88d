/*
 * Checks on a real temporary folder how a master key file is written and read back. The write
 * tests put something at the target path first, call write_key_file, then compare content, mode
 * and the folder's listing, so a leftover temporary file shows up as an extra name. The read tests
 * expect no key from anything but a regular file, and the full trimmed text from a long one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "keys/master_key.h"

namespace quorvane::keys {
namespace {

using namespace ::testing;
using namespace test_support;
namespace fs = std::filesystem;

constexpr unsigned kUserOnlyFile = 0600;

// Directory order is unspecified, so an ordered match on the result holds only while one entry is
// expected.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Lets a file grow to `limit` bytes at most, as a full disk would, for the lifetime of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignored before the limit drops: by default this signal ends the process, while ignored
        // it lets the write fail with an error.
        m_saved_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        // Only the soft limit changes, since an unprivileged process could not raise a lowered
        // hard limit again.
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_saved_handler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_saved_handler;
};

TEST(KeyFile, ReplacesAnOlderFileWithTheKeyReadableByTheUserAlone) {
    TempDir dir;
    const fs::path file = dir.path() / "master.key";
    write_file(file, "old-key\n");
    // Starts wide open, so the 0600 below cannot come from the old file's mode.
    fs::permissions(file, fs::perms::all);

    ASSERT_TRUE(write_key_file(dir.path(), file, "new-key"));

    EXPECT_EQ(file_content(file), "new-key\n");
    EXPECT_EQ(mode_of(file), kUserOnlyFile);
    EXPECT_THAT(names_in(dir.path()), ElementsAre("master.key"));
}

TEST(KeyFile, WriteThatRunsOutOfSpaceLeavesTheOldKeyWhole) {
    TempDir dir;
    const fs::path file = dir.path() / "master.key";
    write_file(file, "old-key\n");
    const std::string new_key(64, 'a');

    bool written;
    {
        // The 64-byte key exceeds 16 bytes, so writing it fails partway; the block lifts the
        // process-wide limit before the checks.
        FileSizeLimit full_disk(16);
        written = write_key_file(dir.path(), file, new_key);
    }

    EXPECT_FALSE(written);
    EXPECT_EQ(file_content(file), "old-key\n");
    EXPECT_THAT(names_in(dir.path()), ElementsAre("master.key"));
}

TEST(KeyFile, WriteThatCannotTakeThePlaceOfTheKeyFileLeavesNothingBehind) {
    TempDir dir;
    const fs::path file = dir.path() / "master.key";
    // A folder that is not empty cannot be renamed over.
    write_file(file / "keep", "content");

    EXPECT_FALSE(write_key_file(dir.path(), file, "new-key"));

    EXPECT_EQ(file_content(file / "keep"), "content");
    EXPECT_THAT(names_in(dir.path()), ElementsAre("master.key"));
}

TEST(KeyFile, ExistingFoldersKeepTheirPermissions) {
    TempDir root;
    const fs::path dir = root.path() / "a" / "b";
    // Only "a" exists beforehand; "b" is left for write_key_file to create, hence 0777 and 0700
    // below.
    fs::create_directories(root.path() / "a");
    fs::permissions(root.path() / "a", fs::perms::all);

    ASSERT_TRUE(write_key_file(dir, dir / "master.key", "key"));

    EXPECT_EQ(mode_of(root.path() / "a"), 0777u);
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(KeyFile, ReadingSomethingOtherThanARegularFileGivesNoKeyAndDoesNotWait) {
    TempDir dir;
    const fs::path pipe = dir.path() / "pipe";
    // With no writer, a plain blocking open for reading would hang here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");

    EXPECT_EQ(read_key_file(pipe), std::nullopt);
    EXPECT_EQ(read_key_file(dir.path() / "folder"), std::nullopt);
    EXPECT_EQ(read_key_file(dir.path() / "missing"), std::nullopt);
    // This device never reaches an end, so reading until end of file would not finish.
    EXPECT_EQ(read_key_file("/dev/zero"), std::nullopt);
}

TEST(KeyFile, ReadsTheWholeFile) {
    TempDir dir;
    const fs::path file = dir.path() / "master.key";
    // The two-byte character sits at bytes 5000 and 5001 of a 10002-byte key.
    const std::string long_key = std::string(5000, 'k') + "\xC3\xA9" + std::string(5000, 'k');
    write_file(file, "\n" + long_key + "\n\n");

    const auto key = read_key_file(file);

    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->view(), long_key);
}

} // namespace
} // namespace quorvane::keys
