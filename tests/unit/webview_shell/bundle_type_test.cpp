#include "webview_shell/bundle_type.h"

#include <gtest/gtest.h>

#include "files.h"

namespace quorvane::shell {
namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What an installation folder is, by what dpkg records and what the folder carries.
TEST(BundleTypeTest, TellsThePackageTheReleaseBundleAndTheRestApart) {
    TempDir dir;
    const fs::path lists = dir.path() / "dpkg-info";
    fs::create_directories(lists);
    const fs::path installed = dir.path() / "usr/lib/quorvane-desktop";
    fs::create_directories(installed);
    // dpkg lists every folder and file of the package, folders without a trailing separator.
    write(lists / "quorvane-desktop.list", "/.\n/usr\n/usr/lib\n" + installed.string() + "\n" +
                                               (installed / "quorvane-desktop").string() + "\n");
    EXPECT_EQ(bundle_type(installed, "quorvane-desktop", lists), "deb");
    EXPECT_EQ(bundle_type(installed, "another-package", lists), "source");

    const struct {
        const char* marker; // nullptr: none
        std::string_view expected;
    } bundles[] = {
        {"tarball\n", "tarball"},      {"tarball", "tarball"},  {nullptr, "source"},
        {"tarball\nmore\n", "source"}, {"Tarball\n", "source"}, {"", "source"},
    };
    for (const auto& b : bundles) {
        SCOPED_TRACE(b.marker ? b.marker : "(none)");
        const fs::path folder = dir.path() / "opt" / std::to_string(&b - bundles);
        fs::create_directories(folder);
        if (b.marker)
            write(folder / kBundleTypeFile, b.marker);
        EXPECT_EQ(bundle_type(folder, "quorvane-desktop", lists), b.expected);
    }
    // A folder in the marker's place is no marker.
    const fs::path odd = dir.path() / "odd";
    fs::create_directories(odd / kBundleTypeFile);
    EXPECT_EQ(bundle_type(odd, "quorvane-desktop", lists), "source");
}

} // namespace
} // namespace quorvane::shell
