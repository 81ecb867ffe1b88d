/*
 * Builds small trees in a temporary folder with chosen permission bits, runs restrict_to_owner on
 * them and compares the bits found afterwards. One test takes a whole tree with links leading out
 * of it and, under root, a file of another owner. The other takes starting paths that must be
 * refused with nothing changed.
 */
#include "files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "result_matchers.h"

namespace quorvane::platform {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// lstat reports on the path itself, not on a link's target. The mask drops the file type, so a
// regular file's 0100644 is compared as 0644. If lstat fails, the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The explicit chmod makes the bits independent of the umask. Parents that create_directories adds
// keep default bits until they get a call of their own, as "storage" does after "storage/deep".
void make(const fs::path& path, unsigned mode, bool folder = false) {
    if (folder)
        fs::create_directories(path);
    else
        write_file(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST(RestrictToOwner, TakesGroupAndOthersFromTheWholeTreeAndFollowsNoLink) {
    TempDir temp;
    const fs::path root = temp.path() / "webkit";
    const fs::path outside = temp.path() / "outside";
    make(root, 0755, true);
    make(root / "storage" / "deep", 0775, true);
    make(root / "storage", 0755, true);
    make(root / "cookies.sqlite", 0644);
    make(root / "storage" / "deep" / "salt", 0666);
    make(root / "storage" / "read-only", 0444);
    make(root / "storage" / "script", 0755);
    make(outside, 0755, true);
    make(outside / "file", 0644);
    // Both links lead out of the tree. Following either one would turn 0644 into 0600 or 0755 into
    // 0700 outside, which the last two expected rows would show.
    fs::create_symlink(outside / "file", root / "link-to-file");
    fs::create_symlink(outside, root / "storage" / "link-to-folder");
    std::optional<fs::path> foreign;
    if (::geteuid() == 0) {
        // Only root can give a file away; what belongs to somebody else is left as it is.
        foreign = root / "theirs";
        make(*foreign, 0644);
        ASSERT_EQ(::chown(foreign->c_str(), 65534, 65534), 0);
    }

    EXPECT_THAT(restrict_to_owner(root), Succeeded());

    struct Expected {
        fs::path path;
        unsigned mode;
    };
    // The owner's bits stay as they were: 0755 becomes 0700, and 0444 becomes 0400 without gaining
    // write permission.
    for (const auto& [path, mode] : std::vector<Expected>{{root, 0700},
                                                          {root / "storage", 0700},
                                                          {root / "storage" / "deep", 0700},
                                                          {root / "cookies.sqlite", 0600},
                                                          {root / "storage" / "deep" / "salt", 0600},
                                                          {root / "storage" / "read-only", 0400},
                                                          {root / "storage" / "script", 0700},
                                                          {outside, 0755},
                                                          {outside / "file", 0644}}) {
        EXPECT_EQ(mode_of(path), mode) << path;
    }
    if (foreign) {
        EXPECT_EQ(mode_of(*foreign), 0644u);
    }
}

TEST(RestrictToOwner, RefusesWhatIsNoFolderOfItsOwn) {
    TempDir temp;
    make(temp.path() / "target", 0755, true);
    fs::create_symlink(temp.path() / "target", temp.path() / "link");
    make(temp.path() / "file", 0644);

    for (const char* name : {"link", "file", "missing"})
        EXPECT_THAT(restrict_to_owner(temp.path() / name), FailedWith(::testing::HasSubstr(name))) << name;
    EXPECT_EQ(mode_of(temp.path() / "target"), 0755u);
    EXPECT_EQ(mode_of(temp.path() / "file"), 0644u);
}

} // namespace
} // namespace quorvane::platform
