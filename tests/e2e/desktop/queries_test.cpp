// What a page learns of the desktop through the typed client module: paths and folders, the window's
// geometry (with a window manager's frame), flags and theme, the monitors and the pointer, its web view,
// the developer tools and how the app was installed. The page is ours, on the local engine's address,
// and reports every answer to its server; the test compares them with what X and the files say.

#include "fixture.h"

// After the test framework, whose names Xlib's macros would hit.
#include <X11/Xatom.h>

namespace qv::e2e {
namespace {

using nlohmann::json;

constexpr int kEnginePort = 47831;

// A page that imports the module from its source text and runs `script` with it as `q`. `settle(f)`
// runs one call and gives {ok, value} or {ok: false, code, error}.
std::string module_page(const std::string& script) {
    std::string source =
        json(read_file(fs::path(QV_SOURCE_DIR) / "page-api" / "quorvane-page-api.js")).dump();
    // The text goes into a script element, which the first "</" would end.
    for (size_t at = source.find("</"); at != std::string::npos; at = source.find("</", at + 3))
        source.replace(at, 2, "<\\/");
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script>
const source = )" +
           source +
           R"(;
const settle = (f) => f().then((value) => ({ok: true, value}),
                               (e) => ({ok: false, code: e.code, error: e.message}));
async function runAll(calls) {
  const results = {};
  for (const [name, f] of Object.entries(calls)) results[name] = await settle(f);
  return results;
}
(async () => {
  let q;
  try { q = await import(URL.createObjectURL(new Blob([source], {type: 'text/javascript'}))); }
  catch (e) { await report('module-failed', String(e)); return; }
)" + script +
           R"(
})();
</script></body></html>)";
}

const std::string kQueries = R"(
  const results = await runAll({
    join: () => q.path.join('/a', 'b', '../c'),
    resolve: () => q.path.resolve('notes', '../mail'),
    basename: () => q.path.basename('/x/report.pdf', '.pdf'),
    normalize: () => q.path.normalize('/a/../..'),
    extname: () => q.path.extname('.bashrc'),
    download: () => q.path.resolveDirectory('download'),
    music: () => q.path.resolveDirectory('music'),
    appConfig: () => q.path.resolveDirectory('app_config'),
    temp: () => q.path.resolveDirectory('temp'),
    unknownFolder: () => q.path.resolveDirectory('Downloads'),
    badJoin: () => q.invoke('path.join', {paths: 'a'}),
    innerPosition: () => q.window.innerPosition(),
    innerSize: () => q.window.innerSize(),
    outerPosition: () => q.window.outerPosition(),
    outerSize: () => q.window.outerSize(),
    flags: async () => ({
      fullscreen: await q.window.isFullscreen(), decorated: await q.window.isDecorated(),
      resizable: await q.window.isResizable(), maximizable: await q.window.isMaximizable(),
      minimizable: await q.window.isMinimizable(), closable: await q.window.isClosable(),
      enabled: await q.window.isEnabled(), alwaysOnTop: await q.window.isAlwaysOnTop(),
      visible: await q.window.isVisible()}),
    theme: () => q.window.theme(),
    list: () => q.window.list(),
    monitors: () => q.window.availableMonitors(),
    current: () => q.window.currentMonitor(),
    primary: () => q.window.primaryMonitor(),
    atOrigin: () => q.window.monitorFromPoint(10.5, 10),
    offScreen: () => q.window.monitorFromPoint(100000, 0),
    badPoint: () => q.window.monitorFromPoint('left', 0),
    cursor: () => q.window.cursorPosition(),
    activity: () => q.window.activityName(),
    scene: () => q.window.sceneIdentifier(),
    webviews: () => q.webview.list(),
    webviewPosition: () => q.webview.position(),
    webviewSize: () => q.webview.size(),
    devtools: () => q.webview.internalToggleDevtools(),
    bundle: () => q.app.bundleType(),
    multipleWindows: () => q.app.supportsMultipleWindows(),
  });
  results.pageScheme = matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  await report('queries', results);
  // The test gives the window a frame next; the outer geometry must grow by it.
  const inner = results.innerSize.value;
  for (let i = 0; i < 150; ++i) {
    const outerSize = await q.window.outerSize();
    if (outerSize.width !== inner.width || outerSize.height !== inner.height) {
      await report('framed', {outerSize, outerPosition: await q.window.outerPosition(),
                              innerPosition: await q.window.innerPosition(), innerSize: await q.window.innerSize()});
      return;
    }
    await new Promise((done) => setTimeout(done, 200));
  }
  await report('framed', null);
)";

const std::string kInstallation = R"(
  const results = await runAll({bundle: () => q.app.bundleType(), theme: () => q.window.theme()});
  results.pageScheme = matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  await report('installation', results);
)";

json ok(json value) {
    return json{{"ok", true}, {"value", std::move(value)}};
}

class Queries : public ShellTest {
protected:
    // Pages on the well-known port carry this run's mark: a shell of another session may open it too.
    std::string run_mark() const { return "run=" + m_scratch.root().filename().string(); }

    json wait_report(const TestServer& server, const std::string& name, App& app) {
        auto report = server.wait_for_report(name, 40s, run_mark());
        if (!report) {
            ADD_FAILURE() << "the page did not report " << name << "\n" << app.output();
            return json::object();
        }
        return (*report)["data"];
    }

    // What a window manager announces of the frame it puts around a window: left, right, top, bottom.
    static void announce_frame(::Window window, long left, long right, long top, long bottom) {
        ::Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const long extents[4] = {left, right, top, bottom};
        XChangeProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
        XSync(display, False);
        XCloseDisplay(display);
    }
};

TEST_F(Queries, ThePageSeesTheDesktopAsXShowsIt) {
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    TestServer& engine = start_server({.port = kEnginePort});
    engine.add_page("index", module_page(kQueries));
    // The desktop names a download folder of its own, in the user's language, and no music folder.
    write_file(m_scratch.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    // The pointer rests where the test puts it.
    const auto moved =
        run_command(QV_XDOTOOL, {"mousemove", "321", "123"}, m_scratch.environment(), m_scratch.root());
    ASSERT_EQ(moved.exit_code, 0) << moved.output;

    Env env = gtk_theme(true);
    env["QUORVANE_URL"] = loopback_url(kEnginePort) + "/?" + run_mark();
    // The folders come from the file alone here, as on most desktops.
    env["XDG_DOWNLOAD_DIR"] = "";
    App& app = start_app(env);
    const json r = wait_report(engine, "queries", app);
    const WindowInfo window = wait_for_window(app);

    EXPECT_EQ(r["join"], ok("/a/c"));
    EXPECT_EQ(r["resolve"], ok(m_scratch.home().string() + "/mail")) << "relative parts start from home";
    EXPECT_EQ(r["basename"], ok("report"));
    EXPECT_EQ(r["normalize"], ok("/"));
    EXPECT_EQ(r["extname"], ok(""));
    EXPECT_EQ(r["download"], ok((m_scratch.home() / "Téléchargements").string()));
    EXPECT_EQ(r["music"], ok(nullptr));
    EXPECT_EQ(r["appConfig"], ok(m_scratch.settings_file().parent_path().string()));
    EXPECT_EQ(r["temp"], ok(m_scratch.tmp().string()));
    EXPECT_EQ(r["unknownFolder"].value("code", ""), "bad_argument") << r["unknownFolder"];
    EXPECT_EQ(r["badJoin"], (json{{"ok", false},
                                  {"code", "bad_argument"},
                                  {"error", "invalid argument 'paths': expected an array of strings"}}));

    // Without a window manager the window is its own frame: inner and outer are what X has.
    EXPECT_EQ(r["innerPosition"], ok({{"x", window.x}, {"y", window.y}}));
    EXPECT_EQ(r["innerSize"], ok({{"width", window.width}, {"height", window.height}}));
    EXPECT_EQ(r["outerPosition"], r["innerPosition"]);
    EXPECT_EQ(r["outerSize"], r["innerSize"]);
    EXPECT_EQ(r["flags"], ok({{"fullscreen", false},
                              {"decorated", true},
                              {"resizable", true},
                              {"maximizable", true},
                              {"minimizable", true},
                              {"closable", true},
                              {"enabled", true},
                              {"alwaysOnTop", false},
                              {"visible", true}}));
    EXPECT_EQ(r["theme"], ok("dark"));
    EXPECT_EQ(r["pageScheme"], "dark");
    EXPECT_EQ(r["list"], ok(json::array({{{"label", "main"}, {"title", "Quorvane"}, {"visible", true}}})));

    // Xvfb's one screen is the one monitor, and nothing takes a part of it.
    const json screen = {
        {"x", 0}, {"y", 0}, {"width", m_display.screen_width()}, {"height", m_display.screen_height()}};
    ASSERT_TRUE(r["monitors"].value("ok", false)) << r["monitors"];
    ASSERT_EQ(r["monitors"]["value"].size(), 1u) << r["monitors"];
    const json monitor = r["monitors"]["value"][0];
    EXPECT_EQ(monitor["position"], (json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(monitor["size"],
              (json{{"width", m_display.screen_width()}, {"height", m_display.screen_height()}}));
    EXPECT_EQ(monitor["work_area"], screen);
    EXPECT_EQ(monitor["scale_factor"], 1);
    EXPECT_TRUE(monitor["name"].is_string() || monitor["name"].is_null()) << monitor;
    EXPECT_EQ(r["current"], ok(monitor));
    EXPECT_TRUE(r["primary"] == ok(monitor) || r["primary"] == ok(nullptr)) << r["primary"];
    EXPECT_EQ(r["atOrigin"], ok(monitor));
    EXPECT_EQ(r["offScreen"], ok(nullptr));
    EXPECT_EQ(r["badPoint"],
              (json{{"ok", false},
                    {"code", "bad_argument"},
                    {"error", "invalid argument 'x': expected a number from -100000 to 100000"}}));
    EXPECT_EQ(r["cursor"], ok({{"x", 321}, {"y", 123}}));
    EXPECT_EQ(r["activity"], ok(nullptr));
    EXPECT_EQ(r["scene"], ok(nullptr));

    // The view fills the window while the find bar is hidden.
    EXPECT_EQ(r["webviews"], ok(json::array({{{"label", "main"}, {"window", "main"}}})));
    EXPECT_EQ(r["webviewPosition"], ok({{"x", 0}, {"y", 0}}));
    EXPECT_EQ(r["webviewSize"], r["innerSize"]);
    // A build of the tests is a release-like build: no developer tools.
    EXPECT_EQ(r["devtools"], (json{{"ok", false},
                                   {"code", "unsupported"},
                                   {"error", "developer tools are not available in this build"}}));
    EXPECT_EQ(r["bundle"], ok("source")) << "the build tree's app folder";
    EXPECT_EQ(r["multipleWindows"], ok(false));

    // A window manager's frame: 5 and 7 pixels at the sides, a 30 pixel title bar, 9 at the bottom.
    announce_frame(window.id, 5, 7, 30, 9);
    const json framed = wait_report(engine, "framed", app);
    ASSERT_FALSE(framed.is_null()) << "the outer size never took the frame in";
    EXPECT_EQ(framed["innerPosition"], (json{{"x", window.x}, {"y", window.y}}));
    EXPECT_EQ(framed["innerSize"], (json{{"width", window.width}, {"height", window.height}}));
    EXPECT_EQ(framed["outerPosition"], (json{{"x", window.x - 5}, {"y", window.y - 30}}));
    EXPECT_EQ(framed["outerSize"], (json{{"width", window.width + 12}, {"height", window.height + 39}}));
    end_shell(app);
}

// A copy of the app laid out as the release bundle is, on a light desktop.
TEST_F(Queries, TheReleaseBundleSaysSoOnALightDesktop) {
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    TestServer& engine = start_server({.port = kEnginePort});
    engine.add_page("index", module_page(kInstallation));
    // The page's server stands in for the engine, so the copy needs none of its own.
    const fs::path executable = shell_without_engine("bundle");
    write_file(executable.parent_path() / "bundle-type", "tarball\n");

    Env env = gtk_theme(false);
    env["QUORVANE_URL"] = loopback_url(kEnginePort) + "/?" + run_mark();
    App& app = start_app(env, executable);
    const json r = wait_report(engine, "installation", app);
    EXPECT_EQ(r["bundle"], ok("tarball"));
    EXPECT_EQ(r["theme"], ok("light"));
    EXPECT_EQ(r["pageScheme"], "light");
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
