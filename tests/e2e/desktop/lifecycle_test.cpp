// The shell as a desktop process: its window, one instance per user, hide on close, and how it ends.
//
// These tests point the shell at a server of ours on 127.0.0.2: loopback, so nothing leaves the
// machine, but not the local engine's address, so the shell launches no engine and shows the page at
// once.

#include <cstdio>
#include <cstdlib>
#include <set>
#include <signal.h>

#include "fixture.h"

namespace qv::e2e {
namespace {

// The boot page's own text: the boot line under the logo and the credit in the corner, light on the dark
// background (dark on the light one); nothing the shell's boot frame draws lies there.
struct Box {
    int x, y, width, height;
    bool holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};
constexpr Box kBootLine{500, 505, 280, 55}, kCredit{1000, 815, 280, 45};

bool shows_boot_page_text(const Display::Picture& picture, bool dark = true) {
    int text = 0;
    for (const Box& box : {kBootLine, kCredit})
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                text += dark ? picture.at(x, y)[0] > 60 : picture.at(x, y)[0] < 180;
    return text > 50;
}

// How much of the logo's blue a picture shows.
int logo_pixels(const Display::Picture& picture) {
    int blue = 0;
    for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
        blue += picture.rgb[i + 2] >= 200 && picture.rgb[i] <= 90 && picture.rgb[i + 1] >= 100;
    return blue;
}

class Lifecycle : public ShellTest {
protected:
    // Starts a shell on the page server and waits until its window is up and shows the page.
    App& start_shown(const Env& extra = {}) {
        if (!m_page)
            m_page = &start_server({.hosts = {"127.0.0.2"}});
        Env env{{"QUORVANE_URL", m_page->url("127.0.0.2")}};
        for (const auto& [name, value] : extra)
            env[name] = value;
        App& app = start_app(env);
        wait_for_window(app);
        EXPECT_TRUE(m_page->wait_for_request("/", 30s)) << "the window was not navigated to the server";
        return app;
    }

    TestServer* m_page = nullptr;
};

TEST_F(Lifecycle, WindowIsTitledSizedCentredAndHasAMinimumSize) {
    App& app = start_shown();
    const WindowInfo window = wait_for_window(app);

    EXPECT_EQ(m_display.title(window.id), "Quorvane");
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 860);
    EXPECT_EQ(window.x, (m_display.screen_width() - 1280) / 2);
    EXPECT_EQ(window.y, (m_display.screen_height() - 860) / 2);
    EXPECT_EQ(m_display.min_size(window.id), (std::pair{480, 560}));
    EXPECT_EQ(m_display.app_windows().size(), 1u) << "the shell has exactly one window";
}

TEST_F(Lifecycle, CloseRequestHidesTheWindowAndTheShellLivesOn) {
    App& app = start_shown();
    const WindowInfo window = wait_for_window(app);

    m_display.request_close(window.id);
    ASSERT_TRUE(wait_until([&] { return !window_viewable(app); }, 10s))
        << "a close request did not hide the window";

    // Hidden, not destroyed, and the process carries on.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(app.process().running());
    auto hidden = m_display.app_window(app.pid());
    ASSERT_TRUE(hidden.has_value()) << "the window was destroyed instead of hidden";
    EXPECT_EQ(hidden->id, window.id);
    EXPECT_FALSE(hidden->viewable);

    // A second close request on the hidden window changes nothing either.
    m_display.request_close(window.id);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app.process().running());
    EXPECT_TRUE(m_display.app_window(app.pid()).has_value());
}

// A second start hands over to the running shell and ends, whatever its arguments; the running shell
// shows its window again with its page as it was.
class SecondStart : public Lifecycle, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecondStart, EndsWithZeroAndShowsTheRunningShellsWindow) {
    Env env;
    if (std::string(GetParam()) == "lock file")
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    App& first = start_shown(env);
    const WindowInfo window = wait_for_window(first);
    m_display.request_close(window.id);
    ASSERT_TRUE(wait_until([&] { return !window_viewable(first); }, 10s));

    Env second_env{{"QUORVANE_URL", m_page->url("127.0.0.2")}};
    for (const auto& [name, value] : env)
        second_env[name] = value;
    App& second = start_app(second_env, {}, {"--help", "http://127.0.0.3:9/"});
    const auto started = Clock::now();
    EXPECT_EQ(wait_for_exit_code(second, 15s), 0);
    EXPECT_LT(Clock::now() - started, 10s) << "the second start took long to hand over";

    EXPECT_TRUE(wait_until([&] { return window_viewable(first); }, 10s))
        << "the first window was not shown again";
    auto shown = m_display.app_window(first.pid());
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->id, window.id) << "the window was recreated instead of shown";
    EXPECT_EQ(m_display.app_windows().size(), 1u) << "a second window appeared";
    EXPECT_TRUE(first.process().running());
    // Same page, not reloaded.
    EXPECT_EQ(m_page->count("request", "/"), 1);
}

INSTANTIATE_TEST_SUITE_P(Guard, SecondStart, ::testing::Values("session bus", "lock file"),
                         [](const auto& info) {
                             return std::string(info.param) == "lock file" ? "WithoutSessionBus"
                                                                           : "OnSessionBus";
                         });

// The window's first frame is the boot page, drawn by the shell before any web content runs; the page
// then takes over, and everything but the text it adds (the boot line, the credit) stays as it was, to
// the pixel, so nothing on screen jumps.
// On a dark desktop and on a light one alike.
TEST_F(Lifecycle, FirstFrameIsTheBootPageAndThePageTakesOverWithoutAJump) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // A local engine that keeps its health check waiting leaves the page booting for the whole test.
        Env env = gtk_theme(dark);
        env["QUORVANE_URL"] = loopback_url(free_port());
        env["SAMPLE_ENGINE_HEALTH_DELAY_MS"] = "30000";
        App& app = start_app(env);
        std::optional<WindowInfo> window;
        ASSERT_TRUE(wait_until([&] { return (window = m_display.app_window(app.pid())) && window->viewable; },
                               40s, 2ms))
            << app.output();

        const auto has_text = [dark](const Display::Picture& picture) {
            return shows_boot_page_text(picture, dark);
        };

        // The X server shows a window the moment it maps, a few milliseconds before the first frame is
        // drawn into it; from the first frame with anything in it on, every frame shows the logo.
        std::optional<Display::Picture> first, page;
        int frames_without_logo = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                auto picture = m_display.picture(window->id);
                if (!picture)
                    return false;
                const bool logo = logo_pixels(*picture) > 1000;
                if (!first) {
                    if (logo)
                        first = std::move(picture);
                    return false;
                }
                frames_without_logo += !logo;
                if (!has_text(*picture))
                    return false;
                page = std::move(picture);
                return true;
            },
            40s, 5ms))
            << "the page never took over from the boot frame";
        ASSERT_EQ(first->width, 1280);
        ASSERT_EQ(first->height, 860);
        EXPECT_EQ(frames_without_logo, 0) << "the window went blank between the boot frame and the page";
        EXPECT_FALSE(has_text(*first))
            << "the first frame seen was already the page's; no boot frame came before it";

        // Both scale the logo from its 471 pixels to the page's 470 with filters that differ in the last
        // bits, so its pixels may change by a few levels; a logo or glow moved by one pixel changes edges
        // by a hundred levels and more.
        int largest = 0;
        for (int y = 0; y < first->height; ++y)
            for (int x = 0; x < first->width; ++x) {
                if (kBootLine.holds(x, y) || kCredit.holds(x, y))
                    continue;
                int difference = 0;
                for (int c = 0; c < 3; ++c)
                    difference = std::max(difference, std::abs(first->at(x, y)[c] - page->at(x, y)[c]));
                largest = std::max(largest, difference);
            }
        EXPECT_LE(largest, 16) << "the picture moved at the hand-over";
        end_shell(app);
        m_apps.clear();
    }
}

// The page tells the shell through the web extension when its first frame is drawn. A web process
// without the extension cannot; the page still takes over from the boot frame rather than stay hidden
// behind it.
TEST_F(Lifecycle, WithoutTheWebExtensionThePageStillTakesOverFromTheBootFrame) {
    const fs::path folder = m_scratch.root() / "app-without-extension";
    fs::create_directories(folder);
    fs::copy_file(app_dir() / "quorvane-desktop", folder / "quorvane-desktop");
    fs::copy(app_dir() / "lib", folder / "lib", fs::copy_options::recursive);
    fs::create_directory_symlink(app_dir() / "engine", folder / "engine");
    Env env = gtk_theme(true);
    env["QUORVANE_URL"] = loopback_url(free_port());
    env["SAMPLE_ENGINE_HEALTH_DELAY_MS"] = "30000";
    App& app = start_app(env, folder / "quorvane-desktop");
    std::optional<WindowInfo> window;
    ASSERT_TRUE(
        wait_until([&] { return (window = m_display.app_window(app.pid())) && window->viewable; }, 40s))
        << app.output();
    EXPECT_TRUE(wait_until(
        [&] {
            auto picture = m_display.picture(window->id);
            return picture && shows_boot_page_text(*picture);
        },
        20s, 50ms))
        << "the boot frame stayed over the page";
    end_shell(app);
}

// WebKit's libraries take longer to load than all of GTK, and nobody waits for them: the window is on
// screen with the boot frame while WebKit is not even loaded. The window layer is held back here (a
// preloaded library delays its loading) to see that moment for certain. A later start that comes
// meanwhile waits and is answered once the shell runs, as any later start is.
TEST_F(Lifecycle, WindowShowsTheBootFrameBeforeWebKitIsLoaded) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // A sanitized build wants its runtime ahead of any preloaded library; this one needs none of it.
    const std::string asan = (sanitizer ? std::string(sanitizer) + ":" : "") + "verify_asan_link_order=0";
    App& first = start_app({{"QUORVANE_URL", loopback_url(free_port())},
                            {"SAMPLE_ENGINE_HEALTH_DELAY_MS", "30000"},
                            {"LD_PRELOAD", QV_SLOW_WINDOW_LAYER},
                            {"QV_TEST_WINDOW_LAYER_DELAY_MS", "4000"},
                            {"ASAN_OPTIONS", asan}});
    const WindowInfo window = wait_for_window(first);
    ASSERT_TRUE(wait_until(
        [&] {
            auto picture = m_display.picture(window.id);
            return picture && logo_pixels(*picture) > 1000;
        },
        10s, 10ms))
        << "the window did not show the boot frame";
    EXPECT_FALSE(maps_file(first.pid(), "libwebkit2gtk")) << "WebKit was loaded before the window showed";

    App& second = start_app({{"QUORVANE_URL", loopback_url(free_port())}});
    EXPECT_EQ(wait_for_exit_code(second, 30s), 0) << second.output();
    EXPECT_TRUE(maps_file(first.pid(), "libwebkit2gtk"))
        << "the second start was answered before the shell ran";
    // The update check's downloads run in the fetch program: the shell itself never loads libcurl.
    EXPECT_FALSE(maps_file(first.pid(), "libcurl"));
    EXPECT_TRUE(window_viewable(first));
}

// A second start hands over before it touches the display or any web content: without a display of
// its own it still brings the running shell's window back and ends with code 0, and it never loads the
// toolkit or WebKit (the dynamic loader's own record of what it loaded says so).
TEST_F(Lifecycle, SecondStartHandsOverWithoutOpeningTheDisplay) {
    App& first = start_shown();
    const WindowInfo window = wait_for_window(first);
    m_display.request_close(window.id);
    ASSERT_TRUE(wait_until([&] { return !window_viewable(first); }, 10s));

    App& second = start_app({{"QUORVANE_URL", m_page->url("127.0.0.2")},
                             {"DISPLAY", ""},
                             {"WAYLAND_DISPLAY", ""},
                             {"LD_DEBUG", "files"}});
    EXPECT_EQ(wait_for_exit_code(second, 15s), 0) << second.output();
    EXPECT_TRUE(wait_until([&] { return window_viewable(first); }, 10s))
        << "the first window was not shown again";
    const std::string loaded = second.output();
    EXPECT_NE(loaded.find("libgio-2.0.so"), std::string::npos) << "no loader record: " << loaded;
    for (const char* library :
         {"libgtk-3.so", "libwebkit2gtk-4.1.so", "libquorvane-frame.so", "libquorvane-shell.so"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << "the second start loaded " << library;
}

// An installation that lost a layer (a partial copy, a damaged package) ends its start with code 1 and
// says which file it could not load, instead of leaving the person without a window and without a word.
// Without the window layer the frame layer has opened the display by then, and still nothing of WebKit
// was loaded on the way: it comes with the window layer alone.
struct MissingLayer {
    const char* name;
    const char* removed; // relative to the application folder
    const char* named;   // in the message
    bool display_opened;
    friend void PrintTo(const MissingLayer& layer, std::ostream* out) { *out << layer.name; }
};

class StartWithoutALayer : public Lifecycle, public ::testing::WithParamInterface<MissingLayer> {};

TEST_P(StartWithoutALayer, EndsSayingWhichFileIsMissing) {
    const MissingLayer& layer = GetParam();
    const fs::path executable = shell_without_engine(std::string("without-") + layer.name);
    fs::remove_all(executable.parent_path() / layer.removed);
    App& app = start_app({{"LD_DEBUG", "files"}}, executable);
    EXPECT_EQ(wait_for_exit_code(app, 15s), 1);
    const std::string output = app.output();
    EXPECT_NE(output.find("unable to load the window layer"), std::string::npos) << output;
    EXPECT_NE(output.find(layer.named), std::string::npos) << output;
    EXPECT_EQ(output.find("libgtk-3.so") != std::string::npos, layer.display_opened) << output;
    EXPECT_EQ(output.find("libwebkit2gtk-4.1.so"), std::string::npos) << output;
    EXPECT_TRUE(m_display.app_windows().empty());
}

INSTANTIATE_TEST_SUITE_P(Layers, StartWithoutALayer,
                         ::testing::Values(MissingLayer{"FrameLayer", "lib", "lib/libquorvane-frame.so",
                                                        false},
                                           MissingLayer{"WindowLayer", "lib/libquorvane-shell.so",
                                                        "lib/libquorvane-shell.so", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class ExitSignal : public Lifecycle, public ::testing::WithParamInterface<int> {};

TEST_P(ExitSignal, EndsTheShellWithCodeZero) {
    App& app = start_shown();
    app.process().signal(GetParam());
    EXPECT_EQ(wait_for_exit_code(app), 0);
    EXPECT_TRUE(wait_until([&] { return m_display.app_windows().empty(); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A web content process that dies (SIGKILL, which WebKit reports as a crash) takes the page with it:
// the window loads it again. The third time within a minute it opens the boot page's connect form
// instead of loading a page that may crash it again. Each round kills every web process the shell has
// (the page's among them) only once the page has been loaded anew, and waits until they are all gone,
// so that every round is exactly one crash of the page's process. Further crashes are answered ever
// later.
TEST_F(Lifecycle, CrashedPageIsLoadedAgainAndTheThirdCrashInAMinuteShowsTheConnectForm) {
    App& app = start_shown();
    for (int crash = 1; crash <= 3; ++crash) {
        SCOPED_TRACE(crash);
        const int requests = m_page->count("request", "/");
        std::set<int> processes;
        ASSERT_TRUE(wait_until([&] { return !(processes = web_processes(app.pid())).empty(); }, 20s));
        for (int pid : processes)
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until(
            [&] {
                const std::set<int> now = web_processes(app.pid());
                return std::none_of(processes.begin(), processes.end(),
                                    [&](int pid) { return now.contains(pid); });
            },
            20s))
            << "the killed web processes lived on";
        if (crash < 3) {
            ASSERT_TRUE(wait_until([&] { return m_page->count("request", "/") > requests; }, 30s))
                << "the page was not loaded again";
        }
    }
    EXPECT_TRUE(wait_until([&] { return boot_form_shown(app); }, 20s, 250ms))
        << "the connect form did not show after the third crash";

    // From then on the page comes back later each time: 2 s after the fourth crash, 4 s after the fifth.
    for (const auto wait : {2s, 4s}) {
        std::set<int> processes;
        ASSERT_TRUE(wait_until([&] { return !(processes = web_processes(app.pid())).empty(); }, 20s));
        for (int pid : processes)
            ::kill(pid, SIGKILL);
        const auto killed = Clock::now();
        ASSERT_TRUE(wait_until([&] { return !boot_form_shown(app); }, 5s, 50ms)) << "the page did not go";
        ASSERT_TRUE(wait_until([&] { return boot_form_shown(app); }, 30s, 100ms))
            << "the connect form did not come back";
        EXPECT_GE(Clock::now() - killed, wait - 500ms) << "the page was loaded again too soon";
    }
    EXPECT_TRUE(app.process().running());
    end_shell(app);
}

} // namespace
} // namespace qv::e2e
