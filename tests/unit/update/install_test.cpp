/*
 * Checks how an update package is unpacked and put in place, with real tar.gz archives built by
 * libarchive and real folders on disk. A test describes an archive as a list of entries, tar_gz
 * turns it into bytes, and the fixture's prepare writes them to a downloads folder and runs
 * prepare_package on that file. The result is a folder beside the installation, which swap_package
 * then exchanges with it, so a swap needs a successful prepare first. A refused package must leave
 * both the installation and its parent folder as they were.
 */
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files.h"
#include "result_matchers.h"
#include "update/updater.h"

namespace quorvane::update {
namespace {

using test_support::Failed;
using test_support::Succeeded;

namespace fs = std::filesystem;
using test_support::TempDir;

// One entry of a test archive: a file (with content), a folder or a link (with its target).
struct Entry {
    // Folder and Fifo entries leave content unused.
    enum Kind { File, Folder, Link, HardLink, Fifo } kind;
    // Written to the archive as it stands, which lets a test use names such as "../escaped" or an
    // absolute path.
    std::string name;
    std::string content; // file content or link target
    // May carry bits above 0777, such as the set-user-id bit in 04755.
    unsigned mode = 0644;
};

// Packs the entries in the given order, which matters to tests where a link comes before or after
// the entry that uses it. The compressed archive has to fit into the 1 << 20 = 1048576 bytes set
// aside below.
std::string tar_gz(const std::vector<Entry>& entries) {
    struct archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    std::string out;
    out.resize(1 << 20);
    size_t used = 0;
    // libarchive writes straight into out and keeps a pointer to used, so neither may move or be
    // resized until the writer is closed.
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size belongs to the tar header, so it has to be set before the header is
            // written; libarchive accepts no more data than announced.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case Entry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case Entry::HardLink:
            // A tar hard link is a regular entry that names another path and has no data of its
            // own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case Entry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(writer, entry);
        if (e.kind == Entry::File)
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and the end of the archive, so used is final only after this
    // and out can be cut to it.
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

// The smallest package the checks accept. The version is written into the executable and
// server.js, so a test can tell which build it reads. The executable must stay at index 1, where a
// later test changes its mode, and node carries the set-user-id bit on purpose.
std::vector<Entry> good_installation(const std::string& version) {
    return {{Entry::Folder, "./", "", 0755},
            {Entry::File, "./quorvane-desktop", "#!/bin/sh\necho " + version + "\n", 0755},
            {Entry::Folder, "./engine", "", 0755},
            {Entry::File, "./engine/node", "runtime", 04755},
            {Entry::Folder, "./engine/server", "", 0755},
            {Entry::File, "./engine/server/server.js", "// engine " + version, 0644},
            {Entry::Link, "./engine/current", "server/server.js"}};
}

class InstallPackageTest : public ::testing::Test {
protected:
    // The package as the download leaves it: a file, here in a folder apart from the installation's.
    Result<fs::path> prepare(const std::string& package) {
        // The name is fixed, so each call overwrites the package of the one before.
        const fs::path file = downloads.path() / "package.tar.gz";
        test_support::write_file(file, package);
        return prepare_package(file, installation);
    }
    // The installation's name contains a blank, so paths with blanks are covered throughout. It is
    // the only thing in dir, which lets parent_entries reveal anything left behind or escaped.
    void SetUp() override {
        installation = dir.path() / "Quorvane Desktop";
        test_support::write_file(installation / "quorvane-desktop", "old");
        test_support::write_file(installation / "engine" / "server" / "server.js", "// engine old");
    }
    // Every name in the parent folder: after an install, only the installation itself remains.
    std::vector<std::string> parent_entries() const {
        std::vector<std::string> names;
        // The iteration order is unspecified, so a caller that expects more than one name has to
        // sort.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    TempDir dir;
    // Apart from dir, so that the package file itself never shows up in parent_entries.
    TempDir downloads;
    fs::path installation;
};

TEST_F(InstallPackageTest, PreparesBesideTheInstallationThenSwapsAndKeepsThePrevious) {
    auto entries = good_installation("1.0.8");
    // Written by a packer whose umask let everyone write: nobody but the owner may change it here.
    entries.push_back({Entry::File, "./engine/shared.js", "// shared", 0666});
    entries.push_back({Entry::Folder, "./engine/open", "", 0777});
    auto prepared = prepare(tar_gz(entries));
    ASSERT_THAT(prepared, Succeeded());
    // Unpacked and checked, the installation untouched until the swap.
    EXPECT_EQ(prepared->parent_path(), dir.path());
    // The prepared folder is complete while the old build is still in place; the next line reads
    // the new one from it.
    EXPECT_EQ(test_support::read_file(installation / "quorvane-desktop"), "old");
    EXPECT_EQ(test_support::read_file(*prepared / "quorvane-desktop"), "#!/bin/sh\necho 1.0.8\n");

    ASSERT_THAT(swap_package(*prepared, installation), Succeeded());
    EXPECT_EQ(test_support::read_file(installation / "quorvane-desktop"), "#!/bin/sh\necho 1.0.8\n");
    // Read through the link, so this also shows that its relative target still resolves after the
    // swap.
    EXPECT_EQ(test_support::read_file(installation / "engine" / "current"), "// engine 1.0.8");
    EXPECT_TRUE(fs::is_symlink(installation / "engine" / "current"));
    struct stat info {};
    ASSERT_EQ(::stat((installation / "engine" / "node").c_str(), &info), 0);
    // The mask 07777 includes the set-id and sticky bits, so the archived 04755 has to come out as
    // 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "set-user-id must not survive";
    ASSERT_EQ(::stat((installation / "engine" / "shared.js").c_str(), &info), 0);
    // Write permission is taken from group and others: 0666 without 0022 is 0644, and the folder's
    // 0777 becomes 0755 in the same way.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((installation / "engine" / "open").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(installation.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // The previous installation is kept at the prepared folder's name, for a return to it.
    EXPECT_EQ(test_support::read_file(*prepared / "quorvane-desktop"), "old");
    std::vector<std::string> names = parent_entries();
    // The expected list puts the prepared folder first, which holds only if its name sorts before
    // "Q" in byte order, as a leading dot would.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{prepared->filename().string(), "Quorvane Desktop"}));
}

TEST_F(InstallPackageTest, HostileOrIncompletePackagesLeaveTheInstallationAlone) {
    // The extra entries go last, behind a complete and valid package, so the refusal cannot come
    // from something else that is absent.
    auto with = [](std::vector<Entry> extra) {
        auto entries = good_installation("1.0.8");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return tar_gz(entries);
    };
    // Matches by prefix, so "./engine" removes the folder together with everything below it.
    auto without = [](const std::string& name) {
        auto entries = good_installation("1.0.8");
        std::erase_if(entries, [&](const Entry& e) { return e.name.starts_with(name); });
        return tar_gz(entries);
    };
    auto plain_file = good_installation("1.0.8");
    plain_file[1].mode = 0644;
    const std::string not_executable = tar_gz(plain_file);
    struct Case {
        std::string name;
        std::string package;
        std::string error;
    };
    // Names are judged by where they lead: in engine/../../escaped the first ".." returns to the
    // folder and the second leaves it. The link engine/up starts inside engine, so its first ".."
    // is already the folder itself.
    const Case cases[] = {
        {"climbs out", with({{Entry::File, "../escaped", "x"}}),
         "archive entry outside the folder: ../escaped"},
        {"climbs out midway", with({{Entry::File, "engine/../../escaped", "x"}}),
         "archive entry outside the folder: engine/../../escaped"},
        {"absolute name", with({{Entry::File, "/tmp/escaped", "x"}}),
         "archive entry outside the folder: /tmp/escaped"},
        {"absolute link", with({{Entry::Link, "engine/etc", "/etc"}}),
         "archive link leads outside the folder: engine/etc"},
        {"relative link out", with({{Entry::Link, "engine/up", "../../.."}}),
         "archive link leads outside the folder: engine/up"},
        {"write through an in-folder link",
         with({{Entry::Link, "lib", "engine"}, {Entry::File, "lib/x", "x"}}),
         "archive entry is placed through a link: lib/x"},
        // engine/server/up leads to engine, so "engine/server/up/../.." is the parent of the folder,
        // although it reads as "engine".
        {"link through a link",
         with({{Entry::Link, "engine/server/up", ".."}, {Entry::Link, "escape", "engine/server/up/../.."}}),
         "archive link leads through another link: escape"},
        {"link through a link that comes later",
         with({{Entry::Link, "escape", "engine/server/up/../.."}, {Entry::Link, "engine/server/up", ".."}}),
         "archive link leads through another link: escape"},
        {"link to a link", with({{Entry::Link, "current", "engine/current"}}),
         "archive link leads through another link: current"},
        {"hard link", with({{Entry::HardLink, "engine/passwd", "/etc/passwd"}}),
         "archive entry is a hard link: engine/passwd"},
        {"fifo", with({{Entry::Fifo, "engine/pipe", ""}}),
         "archive entry is not a file, folder or link: engine/pipe"},
        {"no executable", without("./quorvane-desktop"), "package holds no executable quorvane-desktop"},
        {"executable not executable", not_executable, "package holds no executable quorvane-desktop"},
        {"no engine", without("./engine"), "package holds no engine folder"},
        {"not an archive", "just bytes", "not a tar.gz archive"},
        {"cut short",
         [] {
             // Big enough, and hard enough to compress, that the cut falls after the first entries.
             auto entries = good_installation("1.0.8");
             std::string noise;
             // A fixed generator instead of random data, so the bytes are the same in each run.
             // The multiplication wraps as unsigned arithmetic, and bits 16 to 23 of x become the
             // byte: x = 1 gives 0, the next x is 1103527590 and gives 198.
             for (unsigned x = 1; noise.size() < 300000; x = x * 1103515245 + 12345)
                 noise += static_cast<char>(x >> 16);
             entries.push_back({Entry::File, "./engine/blob", noise});
             const std::string whole = tar_gz(entries);
             return whole.substr(0, whole.size() / 2);
         }(),
         "damaged archive"},
    };
    // The cases share one installation, so each has to leave it clean for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = prepare(c.package);
        ASSERT_THAT(result, Failed());
        // Compared as a prefix, which leaves room for further detail after it; the full message is
        // printed when the check fails.
        EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
        EXPECT_EQ(test_support::read_file(installation / "quorvane-desktop"), "old");
        EXPECT_EQ(parent_entries(),
                  std::vector<std::string>{"Quorvane Desktop"}); // staging removed, nothing escaped
    }
}

} // namespace
} // namespace quorvane::update
