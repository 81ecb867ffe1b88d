// What the shell does for the window on its own, whatever page it shows: it opens where it was left
// (within the screen there is now), its zoom keys zoom the page and the level is kept for the server,
// its find bar finds in the page, its print dialog prints, and typing in a field is spell checked.

#include <regex>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

class ShellWindow : public ShellTest {
protected:
    fs::path state_file() const { return m_scratch.root() / "state" / "app.quorvane.desktop" / "state.json"; }
    json state() {
        json value = json::parse(read_file(state_file()), nullptr, false);
        return value.is_object() ? value : json::object();
    }

    // Starts a shell on `page` (served by a server of its own, which serves the latest page given) and
    // waits until it has the focus.
    App& start_on(const std::string& page_html) {
        if (!m_page)
            m_page = &start_server({.hosts = {"127.0.0.2"}});
        m_page->add_page("index", page_html);
        const size_t shown = m_page->reports("ready").size();
        App& app = start_app({{"QUORVANE_URL", m_page->url("127.0.0.2")}});
        const WindowInfo window = wait_for_window(app);
        // Every page here reports "ready" once its script has run.
        EXPECT_TRUE(wait_until([&] { return m_page->reports("ready").size() > shown; }, 40s))
            << "the page did not load\n"
            << app.output();
        EXPECT_TRUE(wait_until([&] { return setup_finished(app); }, 20s)) << app.output();
        // Without a window manager nothing hands a new window the keyboard, and a key sent before it has
        // it is lost (seen on a loaded machine as a zoom step missing).
        m_display.focus(window.id);
        return app;
    }

    // The data of the last report named `name`, once `pick` accepts it.
    std::optional<json> wait_for_last(const std::string& name, const std::function<bool(const json&)>& pick,
                                      Clock::duration timeout = 15s) {
        std::optional<json> last;
        wait_until(
            [&] {
                auto all = m_page->reports(name);
                last = all.empty() ? std::nullopt : std::optional<json>(all.back()["data"]);
                return last && pick(*last);
            },
            timeout);
        return last;
    }

    // The page's viewport width once it is `expected`, else the last one it reported.
    json width_once(int expected) {
        return wait_for_last("width", [&](const json& w) { return w == expected; }).value_or(json());
    }

    TestServer* m_page = nullptr;
};

const std::string kPlainPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body style="background:#fff">
<script>
  const width = () => report('width', window.innerWidth);
  window.addEventListener('resize', width);
  width();
  // Ready once the window has answered a call, which it does only after it has taken this document in:
  // a zoom key sent before that is undone when the window sets the level kept for the page's server.
  call('app.version').then(() => report('ready'));
</script></body></html>)";

TEST_F(ShellWindow, GeometryIsKeptAndTheNextStartOpensThere) {
    App& first = start_on(kPlainPage);
    const WindowInfo opened = wait_for_window(first);
    EXPECT_EQ(opened.width, 1280);
    m_display.move_resize(opened.id, 100, 80, 900, 640);
    const json expected{{"width", 900}, {"height", 640}, {"x", 100}, {"y", 80}, {"maximized", false}};
    EXPECT_TRUE(wait_until([&] { return state().value("window", json()) == expected; }, 10s))
        << "kept: " << read_file(state_file());
    end_shell(first);

    App& second = start_on(kPlainPage);
    const WindowInfo again = wait_for_window(second);
    EXPECT_EQ(again.x, 100);
    EXPECT_EQ(again.y, 80);
    EXPECT_EQ(again.width, 900);
    EXPECT_EQ(again.height, 640);
    EXPECT_EQ(m_display.min_size(again.id), (std::pair{480, 560}));
    end_shell(second);
}

TEST_F(ShellWindow, KeptGeometryOffTheScreenOrAMalformedStateFileOpensOnScreen) {
    const int screen_w = m_display.screen_width(), screen_h = m_display.screen_height();
    fs::create_directories(state_file().parent_path());
    // Far off to the right and below, wider than the screen and lower than the minimum.
    write_file(state_file(),
               R"({"window": {"x": 9000, "y": 7000, "width": 9000, "height": 100}, "other": 1})");
    App& first = start_on(kPlainPage);
    const WindowInfo fitted = wait_for_window(first);
    EXPECT_EQ(fitted.width, screen_w);
    EXPECT_EQ(fitted.height, 560);
    EXPECT_EQ(fitted.x, 0);
    EXPECT_GE(fitted.y, 0);
    EXPECT_LE(fitted.y + fitted.height, screen_h);
    end_shell(first);
    EXPECT_EQ(state().value("other", 0), 1) << "the rest of the state is kept";

    write_file(state_file(), "{\"window\": {\"width\": 700,");
    App& second = start_on(kPlainPage);
    const WindowInfo defaults = wait_for_window(second);
    EXPECT_EQ(defaults.width, 1280);
    EXPECT_EQ(defaults.height, 860);
    EXPECT_EQ(defaults.x, (screen_w - 1280) / 2);
    EXPECT_EQ(defaults.y, (screen_h - 860) / 2);
    EXPECT_EQ(read_file(state_file().string() + ".bad"), "{\"window\": {\"width\": 700,")
        << "the malformed file is kept aside";
    end_shell(second);
}

TEST_F(ShellWindow, ZoomKeysZoomThePageAndTheLevelIsKeptForItsServer) {
    App& first = start_on(kPlainPage);
    ASSERT_EQ(width_once(1280), 1280) << first.output();
    m_display.press_key("ctrl+plus");
    EXPECT_EQ(width_once(1163), 1163) << "110 %";
    m_display.press_key("ctrl+plus");
    // 125 %: the page's viewport is 1280 / 1.25 CSS pixels wide.
    EXPECT_EQ(width_once(1024), 1024);
    m_display.press_key("ctrl+minus");
    EXPECT_EQ(width_once(1163), 1163) << "110 %";
    m_display.press_key("ctrl+plus");
    const std::string origin = m_page->url("127.0.0.2").substr(0, m_page->url("127.0.0.2").find('/', 8));
    EXPECT_TRUE(wait_until([&] { return state()["zoom"].value(origin, 0.0) == 1.25; }, 10s))
        << "kept: " << read_file(state_file());
    end_shell(first);

    App& second = start_on(kPlainPage);
    EXPECT_EQ(width_once(1024), 1024) << "the next start shows the page at 125 %";
    // Ctrl with the wheel: up a step to 150 %, down two to 110 %.
    const WindowInfo window = wait_for_window(second);
    m_display.ctrl_scroll(window.x + 400, window.y + 300, 1);
    EXPECT_EQ(width_once(853), 853);
    m_display.ctrl_scroll(window.x + 400, window.y + 300, -2);
    EXPECT_EQ(width_once(1163), 1163);
    m_display.press_key("ctrl+0");
    EXPECT_EQ(width_once(1280), 1280);
    EXPECT_TRUE(wait_until([&] { return !state()["zoom"].contains(origin); }, 10s))
        << read_file(state_file());
    end_shell(second);
}

TEST_F(ShellWindow, FindBarGoesThroughTheMatchesAndEscapeGivesThePageTheFocusBack) {
    App& app = start_on(R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body>
<p id="a">hay needle hay</p><p id="b">more hay, a Needle</p><p id="c">needle at last</p>
<script>
  document.addEventListener('selectionchange', () => {
    const node = document.getSelection().anchorNode;
    const text = document.getSelection().toString();
    if (node && text) report('selected', {id: node.parentElement.id, text});
  });
  window.addEventListener('focus', () => report('focus'));
  // Typed keys only: the modifiers of the shell's own shortcuts reach the page as they would anyway.
  document.addEventListener('keydown', (e) => {
    if (e.key.length === 1 || e.key === 'Enter') report('key', e.key);
  });
  report('ready');
</script></body></html>)");
    ASSERT_TRUE(m_page->wait_for_report("ready", 30s));
    m_display.press_key("ctrl+f");
    m_display.type_text("needle");
    auto at = [&](const char* id) {
        return wait_for_last(
                   "selected", [&](const json& s) { return s.value("id", "") == id; }, 10s)
            .value_or(json());
    };
    EXPECT_EQ(at("a").value("text", ""), "needle");
    m_display.press_key("Return");
    EXPECT_EQ(at("b").value("text", ""), "Needle") << "case does not matter";
    m_display.press_key("Return");
    EXPECT_EQ(at("c").value("id", ""), "c");
    m_display.press_key("Return");
    EXPECT_EQ(at("a").value("id", ""), "a") << "past the last match, back to the first";
    m_display.press_key("shift+Return");
    EXPECT_EQ(at("c").value("id", ""), "c");
    EXPECT_TRUE(m_page->reports("key").empty()) << "what is typed in the bar is not the page's";
    const size_t focused = m_page->reports("focus").size();
    m_display.press_key("Escape");
    EXPECT_TRUE(wait_until([&] { return m_page->reports("focus").size() > focused; }, 10s))
        << "the page does not get the focus back";
    end_shell(app);
}

// Every PDF file under `folder`.
std::vector<fs::path> pdf_files(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".pdf")
            found.push_back(it->path());
    return found;
}

TEST_F(ShellWindow, CtrlPShowsThePrintDialogAndPrintingToAFileWritesThePage) {
    App& app = start_on(R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head>
<body><h1>A letter to print</h1><script>report('ready')</script></body></html>)");
    auto print_dialogs = [&] {
        std::vector<WindowInfo> shown;
        for (const auto& window :
             m_display.windows([&](::Window w) { return m_display.title(w) == "Print"; }))
            if (window.viewable)
                shown.push_back(window);
        return shown;
    };
    EXPECT_TRUE(pdf_files(m_scratch.root()).empty());
    m_display.press_key("ctrl+p");
    std::optional<WindowInfo> dialog;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& window : print_dialogs())
                if (window.viewable)
                    dialog = window;
            return dialog.has_value();
        },
        20s))
        << "no print dialog\n"
        << app.output();
    EXPECT_TRUE(pdf_files(m_scratch.root()).empty()) << "nothing is printed before the user chooses";
    // The desktop's file printer (GTK's own backend) is the one printer here: the user picks it in the
    // list and prints, into the file it offers.
    m_display.focus(dialog->id);
    m_display.click(dialog->x + 90, dialog->y + 87);
    m_display.press_key("Return");
    std::vector<fs::path> printed;
    EXPECT_TRUE(wait_until(
        [&] {
            printed = pdf_files(m_scratch.root());
            return !printed.empty() && read_file(printed.front()).starts_with("%PDF") &&
                   read_file(printed.front()).find("%%EOF") != std::string::npos;
        },
        30s))
        << app.output();
    EXPECT_TRUE(wait_until([&] { return print_dialogs().empty(); }, 10s)) << "the dialog closes";
    end_shell(app);
}

// The dictionaries are loaded when the user first puts the focus into a field, not before: a window
// that is only read never pays for them. A field inside a component's shadow tree counts too.
TEST_F(ShellWindow, MisspelledWordsInAFieldAreMarkedAndRightOnesAreNot) {
    const std::string field_style =
        "width:700px;height:200px;font:28px sans-serif;color:#000;background:#fff;border:0;outline:0";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"a text area", "<textarea style=\"" + field_style + "\"></textarea>"},
        {"an input in a shadow tree", R"(<div id="host"></div><script>
  const input = document.createElement('input');
  input.setAttribute('style', ')" + field_style +
                                          R"(');
  document.getElementById('host').attachShadow({mode: 'open'}).append(input);
</script>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App& app = start_on(R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body style="background:#fff;margin:40px">
<p style="font:28px sans-serif">Read first, then write.</p>
)" + c.body + R"(
<script>report('ready');</script>
</body></html>)");
        const WindowInfo window = wait_for_window(app);
        auto red = [&] {
            return m_display.count_pixels(
                window.id, 0, 0, window.width, window.height,
                [](int r, int g, int b) { return r >= 180 && g <= 100 && b <= 100; });
        };
        m_display.click(window.x + 100, window.y + 60);
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(maps_file(app.pid(), "hunspell")) << "dictionaries loaded before anything was edited";
        // Into the field (below the paragraph).
        m_display.click(window.x + 200, window.y + 200);
        EXPECT_TRUE(wait_until([&] { return maps_file(app.pid(), "hunspell"); }, 10s))
            << "focusing the field loaded no dictionary";
        m_display.type_text("Hello world and good morning ");
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(red(), 0) << "words spelt right are not marked";
        m_display.type_text("Helo wrold ");
        EXPECT_TRUE(wait_until([&] { return red() > 20; }, 10s)) << "the misspelt words are not marked";
        end_shell(app);
    }
}

} // namespace
} // namespace qv::e2e
