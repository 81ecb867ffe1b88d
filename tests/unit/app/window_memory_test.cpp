/*
 * Checks that window geometry and zoom levels are kept in a settings file. The fixture lets
 * remember_window fill the callbacks of a WindowOptions, and the tests then call these as a window
 * would. Results are read from the shared store at once, or from a new store on the same file,
 * which has to be polled because workers do the writing.
 */
#include "app/window_memory.h"

#include <gtest/gtest.h>
#include <thread>

#include "files.h"
#include "shell_fakes.h"

namespace quorvane::app {
namespace {

using test_support::FakeApp;
using test_support::Log;
using test_support::TempDir;

class WindowMemory : public ::testing::Test {
protected:
    TempDir m_dir;
    // Members are initialised in declaration order: the folder must come before this path, and the
    // path before the store.
    std::filesystem::path m_file = m_dir.path() / "state.json";
    std::shared_ptr<settings::SettingsStore> m_state = std::make_shared<settings::SettingsStore>(m_file);
    Log m_log;
    FakeApp m_app{m_log};
    shell::WindowOptions m_options;

    void SetUp() override { remember_window(m_app, m_state, m_options); }

    // Whether the workers have written `expected` under `key` (the last of the saves ends there).
    bool written(std::string_view key, const nlohmann::json& expected) {
        for (int i = 0; i < 300; ++i) {
            // A new store each round shows what the file holds; m_state has the value before the
            // write is done. 300 rounds of 10 ms allow about three seconds.
            settings::SettingsStore reread(m_file);
            if (reread.get(key) == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(WindowMemory, GeometryIsWrittenAndReadBackAndAnUnusableOneIsIgnored) {
    EXPECT_FALSE(kept_geometry(*m_state).has_value());
    const shell::SavedGeometry geometry{900, 640, shell::Point{100, 80}, true};
    m_options.on_geometry_changed(geometry);
    EXPECT_TRUE(written(kWindowGeometryKey, shell::to_json(geometry)));
    settings::SettingsStore next_run(m_file);
    EXPECT_EQ(kept_geometry(next_run), geometry);

    // Not an object, no height, and an x without its y. The last one has a usable size and is
    // still dropped whole.
    for (const char* bad :
         {R"("900x640")", R"({"width": 900})", R"({"width": 900, "height": 640, "x": 1})"}) {
        m_state->set(std::string(kWindowGeometryKey), nlohmann::json::parse(bad));
        EXPECT_FALSE(kept_geometry(*m_state).has_value()) << bad;
    }
}

TEST_F(WindowMemory, ZoomIsKeptPerOriginAndHundredPercentIsNotKept) {
    const std::string a = "https://mail.example.org", b = "http://127.0.0.1:3000";
    EXPECT_FALSE(m_options.zoom_for_origin(a).has_value());
    m_options.on_zoom_changed(a, 1.25);
    m_options.on_zoom_changed(b, 0.8);
    EXPECT_EQ(m_options.zoom_for_origin(a), 1.25);
    EXPECT_EQ(m_options.zoom_for_origin(b), 0.8);
    EXPECT_FALSE(m_options.zoom_for_origin("https://other.example.org").has_value());
    // Going back to 1.0 removes the entry: {a: 1.25, b: 0.8} becomes {a: 1.25}, which the exact
    // comparison with the file confirms.
    m_options.on_zoom_changed(b, 1.0);
    EXPECT_FALSE(m_options.zoom_for_origin(b).has_value());
    EXPECT_TRUE(written(kZoomKey, nlohmann::json{{a, 1.25}}));

    // What cannot be a level is no level; a zoom member that is no object is replaced at the next change.
    m_state->set(std::string(kZoomKey), nlohmann::json{{a, 12.0}, {b, "big"}});
    EXPECT_FALSE(m_options.zoom_for_origin(a).has_value());
    EXPECT_FALSE(m_options.zoom_for_origin(b).has_value());
    m_state->set(std::string(kZoomKey), nlohmann::json::array({1, 2}));
    EXPECT_FALSE(m_options.zoom_for_origin(a).has_value());
    m_options.on_zoom_changed(a, 1.5);
    EXPECT_EQ(m_state->get(kZoomKey), (nlohmann::json{{a, 1.5}}));
}

} // namespace
} // namespace quorvane::app
