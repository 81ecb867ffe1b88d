// The app as users get it: `cmake --install` into a fresh prefix, started through the link in bin/ the way
// a launcher starts it, and the Debian package that CPack builds from the same install rules.

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "desktop/fixture.h"
#include "platform/install_files.h"

namespace qv::e2e {
namespace {

constexpr std::string_view kAppId = "app.quorvane.desktop";

// What an installation holds, relative to its prefix, beside the two links (bin/quorvane-desktop and
// the engine's node) that the tests check on their own.
struct Installed {
    const char* path;
    bool executable = false;
    int icon_size = 0; // a PNG of this width and height
};
const std::vector<Installed> kInstalledFiles = {
    {"lib/quorvane-desktop/quorvane-desktop", true},
    {"lib/quorvane-desktop/lib/libquorvane-frame.so"},
    {"lib/quorvane-desktop/lib/libquorvane-shell.so"},
    {"lib/quorvane-desktop/lib/quorvane-fetch", true},
    {"lib/quorvane-desktop/lib/quorvane-guardian", true},
    {"lib/quorvane-desktop/webkit-extensions/libquorvane-bridge.so"},
    {"lib/quorvane-desktop/engine/server/server.js"},
    {"lib/quorvane-desktop/engine/server/quorvane-page-api.js"},
    {"share/quorvane-desktop/page-api/quorvane-page-api.js"},
    {"share/quorvane-desktop/page-api/quorvane-page-api.d.ts"},
    {"share/quorvane-desktop/page-api/page-api.md"},
    {"share/applications/app.quorvane.desktop.desktop"},
    {"share/metainfo/app.quorvane.desktop.metainfo.xml"},
    {"share/man/man1/quorvane-desktop.1.gz"},
    {"share/icons/hicolor/16x16/apps/app.quorvane.desktop.png", false, 16},
    {"share/icons/hicolor/24x24/apps/app.quorvane.desktop.png", false, 24},
    {"share/icons/hicolor/32x32/apps/app.quorvane.desktop.png", false, 32},
    {"share/icons/hicolor/48x48/apps/app.quorvane.desktop.png", false, 48},
    {"share/icons/hicolor/64x64/apps/app.quorvane.desktop.png", false, 64},
    {"share/icons/hicolor/256x256/apps/app.quorvane.desktop.png", false, 256},
    {"share/icons/hicolor/512x512/apps/app.quorvane.desktop.png", false, 512},
};

// Width and height from a PNG's header chunk.
std::optional<std::pair<int, int>> png_size(const fs::path& path) {
    const std::string data = read_file(path);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](size_t at) {
        return int((unsigned char)data[at]) << 24 | int((unsigned char)data[at + 1]) << 16 |
               int((unsigned char)data[at + 2]) << 8 | int((unsigned char)data[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

// The value of `key` in the desktop entry's main group.
std::string entry_value(const fs::path& desktop_file, const std::string& key) {
    std::istringstream lines(read_file(desktop_file));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

// Every file the table names is in place under `root`, executable where it must be, icons of their size.
void expect_installed_files(const fs::path& root) {
    for (const auto& file : kInstalledFiles) {
        SCOPED_TRACE(file.path);
        const fs::path path = root / file.path;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path << " is missing";
        if (file.executable) {
            EXPECT_EQ(access(path.c_str(), X_OK), 0);
        }
        if (file.icon_size) {
            EXPECT_EQ(png_size(path), (std::pair{file.icon_size, file.icon_size}));
        }
    }
}

// The launcher link: relative, so the installation also works when unpacked into another root.
void expect_launcher_link(const fs::path& root) {
    const fs::path link = root / "bin" / "quorvane-desktop";
    ASSERT_TRUE(fs::is_symlink(link)) << link << " is not a link";
    EXPECT_EQ(fs::read_symlink(link), "../lib/quorvane-desktop/quorvane-desktop");
}

class Install : public ShellTest {
protected:
    fs::path prefix() const { return m_scratch.root() / "prefix"; }
    fs::path engine_dir() const { return prefix() / "lib" / "quorvane-desktop" / "engine"; }

    void install() {
        const auto outcome =
            run_command(QV_CMAKE, {"--install", QV_BINARY_DIR, "--prefix", prefix().string()},
                        m_scratch.environment(), m_scratch.root());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    }

    CommandOutcome run_tool(const fs::path& program, const std::vector<std::string>& args) {
        return run_command(program, args, m_scratch.environment(), m_scratch.root());
    }
};

TEST_F(Install, LaysOutTheAppFolderWithValidDesktopEntryAndAppStreamData) {
    ASSERT_NO_FATAL_FAILURE(install());
    expect_installed_files(prefix());
    expect_launcher_link(prefix());
    // No engine folder was given to the build, so the sample engine runs on the system's Node.js.
    EXPECT_EQ(fs::canonical(engine_dir() / "node"), fs::canonical(node_executable()));

    const fs::path entry = prefix() / "share/applications/app.quorvane.desktop.desktop";
    const auto entry_check = run_tool(QV_DESKTOP_FILE_VALIDATE, {entry.string()});
    EXPECT_EQ(entry_check.exit_code, 0) << entry_check.output;
    EXPECT_EQ(entry_check.output, "");
    const fs::path metainfo = prefix() / "share/metainfo/app.quorvane.desktop.metainfo.xml";
    const auto metainfo_check = run_tool(QV_APPSTREAMCLI, {"validate", "--no-net", metainfo.string()});
    EXPECT_EQ(metainfo_check.exit_code, 0) << metainfo_check.output;

    // The entry starts the installed link (with the address a mailto: link hands it) and names the
    // installed icon; its Quit action asks the running shell to quit.
    EXPECT_EQ(entry_value(entry, "Exec"), "quorvane-desktop %u");
    EXPECT_TRUE(fs::exists(prefix() / "bin" / "quorvane-desktop"));
    EXPECT_EQ(entry_value(entry, "MimeType"), "x-scheme-handler/mailto;");
    EXPECT_NE(read_file(entry).find("\n[Desktop Action Quit]\nName=Quit\nExec=quorvane-desktop --quit\n"),
              std::string::npos);
    EXPECT_EQ(entry_value(entry, "Icon"), kAppId);
    EXPECT_TRUE(
        fs::exists(prefix() / "share/icons/hicolor/256x256/apps" / (entry_value(entry, "Icon") + ".png")));
    EXPECT_NE(read_file(metainfo).find("<release version=\"" QV_VERSION "\""), std::string::npos);
}

TEST_F(Install, StartsThroughItsLinkShowsTheEnginePageUnderTheEntrysWindowClass) {
    ASSERT_NO_FATAL_FAILURE(install());
    const fs::path reports = m_scratch.root() / "reports";
    fs::create_directories(reports);
    Env env = sample_engine_reporting(reports);
    env["QUORVANE_URL"] = loopback_url(free_port());
    App& app = start_app(env, prefix() / "bin" / "quorvane-desktop");

    // The shell found the engine beside its real executable, behind the link, and started it.
    static const std::regex spawned("spawned ok: pid=([0-9]+)");
    std::smatch match;
    std::string status;
    ASSERT_TRUE(wait_until(
        [&] {
            status = status_file();
            return std::regex_match(status, match, spawned);
        },
        40s))
        << "no engine was launched; status file: '" << status << "'\n"
        << app.output();
    const std::vector<std::string> engine_command = process_cmdline(std::stoi(match[1].str()));
    ASSERT_FALSE(engine_command.empty());
    EXPECT_EQ(fs::path(engine_command[0]),
              fs::canonical(prefix() / "lib/quorvane-desktop") / "engine" / "node");

    ASSERT_TRUE(wait_until(
        [&] { return !engine_events(reports / "engine-events.jsonl", "page:loaded").empty(); }, 40s))
        << "the window did not show the engine's page\n"
        << app.output();

    // Taskbars group the window under the launcher entry by its WM_CLASS.
    const WindowInfo window = wait_for_window(app);
    const auto wm_class = m_display.wm_class(window.id);
    ASSERT_TRUE(wm_class.has_value());
    const std::string startup_class =
        entry_value(prefix() / "share/applications/app.quorvane.desktop.desktop", "StartupWMClass");
    EXPECT_EQ(wm_class->second, startup_class);
    EXPECT_EQ(*wm_class, (std::pair<std::string, std::string>{kAppId, kAppId}));
    end_shell(app);
}

// The package fields dpkg-deb reports, by name.
std::map<std::string, std::string> control_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(" ") && !last.empty()) {
            fields[last] += "\n" + line;
            continue;
        }
        const auto colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        last = line.substr(0, colon);
        fields[last] = line.substr(colon + 2);
    }
    return fields;
}

TEST(DebianPackage, DependsOnWhatItLinksAndInstallsUnderUsr) {
    Scratch scratch;
    const Env env = scratch.environment();
    const fs::path out = scratch.root() / "package";
    const auto built = run_command(
        QV_CPACK, {"-G", "DEB", "--config", QV_BINARY_DIR "/CPackConfig.cmake", "-B", out.string()}, env,
        scratch.root(), 300s);
    ASSERT_EQ(built.exit_code, 0) << built.output;
    const fs::path deb = out / ("quorvane-desktop_" QV_VERSION "_amd64.deb");
    ASSERT_TRUE(fs::exists(deb)) << built.output;

    const auto info = run_command(QV_DPKG_DEB, {"--field", deb.string()}, env, scratch.root());
    ASSERT_EQ(info.exit_code, 0) << info.output;
    auto fields = control_fields(info.output);
    EXPECT_EQ(fields["Package"], "quorvane-desktop");
    EXPECT_EQ(fields["Version"], QV_VERSION);
    EXPECT_EQ(fields["Architecture"], "amd64");
    // Computed from the libraries the executable and the web extension link, plus the engine's runtime.
    std::set<std::string> depends;
    static const std::regex package_name(R"(([a-z0-9][a-z0-9.+-]+))");
    std::istringstream items(fields["Depends"]);
    for (std::string item; std::getline(items, item, ',');) {
        std::smatch match;
        if (std::regex_search(item, match, package_name))
            depends.insert(match[1]);
    }
    for (const char* needed : {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0",
                               "libsecret-1-0", "libglib2.0-0", "nodejs", "xdg-utils"})
        EXPECT_TRUE(depends.contains(needed)) << needed << " missing from: " << fields["Depends"];
    EXPECT_NE(fields["Description"].find("sample engine"), std::string::npos) << fields["Description"];
    // The spell checker's fallback dictionary, recommended as Debian does for dictionaries.
    EXPECT_NE(fields["Recommends"].find("hunspell-en-us"), std::string::npos) << fields["Recommends"];

    // Installed by dpkg into a throw-away root (whose package database lacks the dependencies) it is the
    // same installation under /usr.
    const fs::path root = scratch.root() / "root";
    fs::create_directories(root / "var/lib/dpkg/info");
    fs::create_directories(root / "var/lib/dpkg/updates");
    write_file(root / "var/lib/dpkg/status", "");
    const auto installed =
        run_command(QV_DPKG, {"--root=" + root.string(), "--force-depends", "--install", deb.string()}, env,
                    scratch.root());
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    expect_installed_files(root / "usr");
    expect_launcher_link(root / "usr");
    // dpkg's record names the installation folder as the package's, which keeps the self-updater off it.
    EXPECT_TRUE(quorvane::platform::installed_by_package("/usr/lib/quorvane-desktop", "quorvane-desktop",
                                                         root / "var/lib/dpkg/info"));
    // The engine's node is the system's /usr/bin/node, which the nodejs dependency provides.
    const fs::path node_link = root / "usr/lib/quorvane-desktop/engine/node";
    ASSERT_TRUE(fs::is_symlink(node_link));
    EXPECT_EQ(("/usr/lib/quorvane-desktop/engine" / fs::read_symlink(node_link)).lexically_normal(),
              fs::path(QV_NODE_EXECUTABLE));
    // Everything lies under /usr, and the executable went in without its debugging sections.
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename() != "var") { // dpkg's own database
            EXPECT_EQ(entry.path().filename(), "usr");
        }
    }
    const auto sections =
        run_command(QV_READELF, {"-S", (root / kInstalledFiles[0].path).string()}, env, scratch.root());
    EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos);
}

} // namespace
} // namespace qv::e2e
