/*
 * Checks four separate calculations with tables of cases: where a window opens, how its geometry
 * is kept as JSON, how page zoom steps, and which spelling languages follow from locale names.
 * SavedGeometry links the first two: it is what the JSON functions write and read, and what
 * place_window fits to the work areas. Those areas are passed in as plain rectangles, so no test
 * opens a window or asks the desktop.
 */
#include "webview_shell/window_geometry.h"

#include <gtest/gtest.h>

#include "webview_shell/page_zoom.h"
#include "webview_shell/spell_languages.h"

namespace quorvane::shell {
namespace {

// The expected placements below are worked out from these sizes, so changing one means working out
// the cases again.
constexpr int kDefaultW = 1280, kDefaultH = 860, kMinW = 480, kMinH = 560;

// Two monitors side by side, the primary one (first) with a panel on top.
const std::vector<Rect> kTwo{{0, 32, 1920, 1048}, {1920, 0, 1280, 1024}};
const std::vector<Rect> kLaptop{{0, 0, 1366, 768}};

// Takes the position first, whereas SavedGeometry itself starts with the size.
SavedGeometry at(int x, int y, int w, int h, bool maximized = false) {
    return SavedGeometry{w, h, Point{x, y}, maximized};
}

// In the overlap case the window spans x 1700 to 2600: 220 pixels on the first monitor and 680 on
// the second, so it moves to the second and x rises to 1920. With that monitor gone it is centred,
// (1366 - 900) / 2 = 233, and its height is cut from 800 to 768. Past the edges it is pushed back
// whole: 1366 - 800 = 566 and 768 - 600 = 168. The minimum beats a smaller work area, and without
// monitors the position is dropped.
TEST(PlaceWindow, FitsTheKeptGeometryToTheMonitorsOfNow) {
    struct Case {
        const char* name;
        std::optional<SavedGeometry> saved;
        std::vector<Rect> areas;
        Placement expected;
    };
    const std::vector<Case> cases{
        {"first start: today's size, centred",
         std::nullopt,
         kTwo,
         {kDefaultW, kDefaultH, std::nullopt, false}},
        {"where it was, on the primary monitor",
         at(100, 200, 1000, 700),
         kTwo,
         {1000, 700, Point{100, 200}, false}},
        {"where it was, on the second monitor",
         at(2000, 100, 900, 800),
         kTwo,
         {900, 800, Point{2000, 100}, false}},
        {"on the monitor it overlapped most",
         at(1700, 100, 900, 800),
         kTwo,
         {900, 800, Point{1920, 100}, false}},
        {"above the panel: pulled below it", at(50, 0, 800, 600), kTwo, {800, 600, Point{50, 32}, false}},
        {"second monitor gone: centred on the primary",
         at(2000, 100, 900, 800),
         kLaptop,
         {900, 768, Point{233, 0}, false}},
        {"larger than the work area: shrunk to it",
         at(0, 0, 3000, 2000),
         kLaptop,
         {1366, 768, Point{0, 0}, false}},
        {"reaching past the right and bottom edges",
         at(1000, 500, 800, 600),
         kLaptop,
         {800, 600, Point{566, 168}, false}},
        {"minimum holds on a tiny monitor",
         at(0, 0, 1000, 1000),
         {{0, 0, 400, 500}},
         {480, 560, Point{0, 0}, false}},
        {"below the minimum: raised to it", at(10, 10, 100, 100), kTwo, {480, 560, Point{10, 32}, false}},
        {"maximised state kept with its size",
         at(100, 100, 1000, 700, true),
         kTwo,
         {1000, 700, Point{100, 100}, true}},
        {"no position (Wayland): size only, centred",
         SavedGeometry{1000, 700, std::nullopt, true},
         kLaptop,
         {1000, 700, std::nullopt, true}},
        {"no position, too large: fitted to the primary",
         SavedGeometry{3000, 3000, std::nullopt, false},
         kTwo,
         {1920, 1048, std::nullopt, false}},
        {"no monitors known: size within the minimum",
         at(5000, 5000, 200, 900),
         {},
         {480, 900, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        const Placement got = place_window(c.saved, c.areas, kDefaultW, kDefaultH, kMinW, kMinH);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << got.width << "x" << got.height << " at "
                                   << (got.position ? std::to_string(got.position->x) + "," +
                                                          std::to_string(got.position->y)
                                                    : "centre");
    }
}

// The negative x must survive the round trip, as a monitor can lie to the left of the primary one.
// Among the refused texts, a position counts only as a complete pair, so x without y or with a
// null y fails the whole geometry. Fractions are not rounded, and 99999999999 does not fit a
// 32-bit int.
TEST(WindowGeometry, ReadsBackWhatItWritesAndRefusesAnythingElse) {
    for (const SavedGeometry& geometry :
         {at(-200, 40, 900, 700, true), SavedGeometry{1000, 600, std::nullopt, false}}) {
        auto read = geometry_from_json(to_json(geometry));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, geometry);
    }
    for (const char* bad : {R"("1280x860")", R"([1, 2])", R"({})", R"({"width": 0, "height": 500})",
                            R"({"width": -5, "height": 500})", R"({"width": "800", "height": 600})",
                            R"({"width": 800.5, "height": 600})", R"({"width": 800, "height": 600, "x": 5})",
                            R"({"width": 800, "height": 600, "x": 5, "y": null})",
                            R"({"width": 800, "height": 600, "maximized": "yes"})",
                            R"({"width": 99999999999, "height": 600})"}) {
        EXPECT_FALSE(geometry_from_json(nlohmann::json::parse(bad)).has_value()) << bad;
    }
}

TEST(PageZoom, StepsThroughFiftyToThreeHundredPercent) {
    struct Case {
        double from, in, out;
    };
    for (const Case& c : std::vector<Case>{{1.0, 1.1, 0.9},
                                           {0.5, 0.67, 0.5},
                                           {3.0, 3.0, 2.5},
                                           {1.1000000001, 1.25, 1.0}, // a level read back not quite exact
                                           {1.2, 1.25, 1.1},          // between steps
                                           {0.1, 0.5, 0.5},
                                           {9.0, 3.0, 3.0}}) {
        EXPECT_DOUBLE_EQ(zoom_in(c.from), c.in) << c.from;
        EXPECT_DOUBLE_EQ(zoom_out(c.from), c.out) << c.from;
    }
    EXPECT_EQ(valid_zoom(1.25), 1.25);
    // valid_zoom refuses such values and does not clamp them. NaN needs its own thought, because
    // it is neither below the lowest step nor above the highest.
    for (double bad : {0.1, 3.5, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(valid_zoom(bad).has_value()) << bad;
}

// The order of the names is kept, and a name is taken once after its encoding and its "@" part are
// cut: "fr_FR.UTF-8@euro", "fr_FR@euro" and "fr_FR" together give one "fr_FR". "../evil" does not
// have the form of a language name and is dropped.
TEST(SpellLanguages, TakesTheLocaleLanguagesOnceWithoutEncodingsOrTheCLocale) {
    using V = std::vector<std::string>;
    struct Case {
        V names, expected;
    };
    for (const Case& c : std::vector<Case>{
             {{"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"}, {"de_AT", "de"}},
             {{"fr_FR.UTF-8@euro", "fr_FR@euro", "fr_FR", "fr", "C"}, {"fr_FR", "fr"}},
             {{"pt_BR", "pt", "en_GB", "en", "C"}, {"pt_BR", "pt", "en_GB", "en"}},
             {{"C.UTF-8", "C", "POSIX"}, {}},
             {{"../evil", "sr_RS@latin", "sr"}, {"sr_RS", "sr"}},
         }) {
        EXPECT_EQ(spell_languages(c.names), c.expected);
    }
}

} // namespace
} // namespace quorvane::shell
