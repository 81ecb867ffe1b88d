// Recognising an installation that dpkg put in place, from lists laid out as dpkg writes them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/install_files.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

class PackageLists : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-package-lists-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_lists = pattern;
    }
    void TearDown() override { fs::remove_all(m_lists); }
    void write_list(const std::string& file, const std::string& lines) {
        std::ofstream(m_lists / file) << lines;
    }
    fs::path m_lists;
};

TEST_F(PackageLists, NamesTheFolderOnlyWhenThePackagesOwnListHoldsIt) {
    write_list("quorvane-desktop.list", "/.\n/usr\n/usr/lib\n/usr/lib/quorvane-desktop\n"
                                        "/usr/lib/quorvane-desktop/quorvane-desktop\n");
    write_list("quorvane-desktop:arm64.list", "/opt/arm/quorvane-desktop/lib/quorvane-fetch\n");
    write_list("other.list", "/opt/other/quorvane\n");
    write_list("quorvane-desktop.md5sums", "0123 opt/sums/quorvane\n");
    struct Case {
        const char* folder;
        bool installed;
    };
    const Case cases[] = {
        {"/usr/lib/quorvane-desktop", true},
        {"/usr/lib/quorvane-desktop/", true},
        // Only a file inside it is listed, under an architecture's name.
        {"/opt/arm/quorvane-desktop", true},
        {"/usr/lib/quorvane", false},              // a prefix of a listed path, not a folder of it
        {"/usr/lib/quorvane-desktop-copy", false}, // listed path is a prefix of it
        {"/home/user/.local/quorvane-desktop", false},
        {"/opt/other/quorvane", false}, // another package's
        {"/opt/sums/quorvane", false},  // not a list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(installed_by_package(c.folder, "quorvane-desktop", m_lists), c.installed);
    }
    EXPECT_FALSE(installed_by_package("/usr/lib/quorvane-desktop", "quorvane-desktop", m_lists / "missing"));
}

} // namespace
} // namespace quorvane::platform
