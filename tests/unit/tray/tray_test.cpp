/*
 * Drives the tray icon and its badge against fakes: build_tray hands its options to a fake host,
 * the menu and icon handlers act on a fake application that logs window calls, and set_badge
 * changes the icon's tooltip and the launcher count. The handlers are called directly, not through
 * the callbacks stored in the options, so the build test only checks that those callbacks are set.
 * Expectations compare whole logs, so an extra or reordered window call fails just as a missing
 * one does. Where an app is needed, its Log is declared first, because the app is constructed from
 * it.
 */
#include "tray/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "result_matchers.h"
#include "shell_fakes.h"

namespace quorvane::tray {
namespace {

using test_support::Failed;
using test_support::FailedWith;
using test_support::Succeeded;

using nlohmann::json;
using test_support::FakeApp;
using test_support::Log;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The main window as the application hands it to the tray.
MainWindow main_window() {
    // Hands over the application's own show function instead of a stub, so the handler tests cover
    // the real sequence of window calls.
    return {std::string(app::kMainWindowLabel), app::show_main_window};
}

// A tray host that keeps the options it was given and an icon whose tooltip can be told to fail.
class FakeTrayHost final : public shell::TrayHost {
public:
    class Icon final : public shell::TrayIcon {
    public:
        // The parameter has been moved from by the time text is set, so the tooltip is read
        // through this->options, which names the member.
        explicit Icon(shell::TrayOptions options)
            : options(std::move(options)), text(this->options.tooltip) {}
        const std::string& id() const override { return options.id; }
        const std::string& tooltip() const override { return text; }
        Result<> set_tooltip(std::string_view t) override {
            // Counted before the failure check, so a refused attempt counts too; a test that
            // expects one set therefore proves that no second one was even tried.
            ++sets;
            if (fail)
                return make_error("tray is gone");
            // Reached only on success, so tooltip() keeps answering the last accepted text after a
            // failure.
            text = std::string(t);
            return {};
        }
        // Must stay declared before text: members are initialised in declaration order, and text
        // copies its first value from here.
        shell::TrayOptions options;
        std::string text;
        int sets = 0;
        bool fail = false;
    };

    // The host keeps ownership and returns a borrowed pointer, which lives until the host goes or
    // a second call replaces the icon. With create_error set, no icon is made at all.
    Result<shell::TrayIcon*> create_tray(shell::App&, shell::TrayOptions options) override {
        if (create_error)
            return std::unexpected(*create_error);
        icon = std::make_unique<Icon>(std::move(options));
        return icon.get();
    }
    shell::TrayIcon* tray_by_id(std::string_view id) override {
        // Null before a tray is built as well as for an unknown id, which is how set_badge can
        // meet a host without an icon.
        return icon && icon->id() == id ? icon.get() : nullptr;
    }
    Result<> set_launcher_count(uint32_t unread) override {
        // Kept as a history, not as a last value, so tests see how often the launcher was told as
        // well as what.
        launcher_counts.push_back(unread);
        return {};
    }

    std::optional<Error> create_error;
    std::vector<uint32_t> launcher_counts;
    std::unique_ptr<Icon> icon;
};

TEST(Tray, IsBuiltWithIdTooltipAndTheFiveItemsInOrder) {
    Log log;
    FakeApp app(log);
    FakeTrayHost host;
    ASSERT_THAT(build_tray(app, host, main_window()), Succeeded());
    // Fatal on failure, since the lines below dereference the icon.
    ASSERT_TRUE(host.icon);
    EXPECT_EQ(host.icon->options.id, "main");
    EXPECT_EQ(host.icon->tooltip(), "Quorvane");
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : host.icon->options.menu)
        items.emplace_back(item.id, item.label);
    EXPECT_THAT(items, ElementsAre(std::pair<std::string, std::string>{"open", "Open Quorvane"},
                                   std::pair<std::string, std::string>{"critical", "Critical mail"},
                                   std::pair<std::string, std::string>{"compose", "New message"},
                                   std::pair<std::string, std::string>{"sync", "Sync all accounts"},
                                   std::pair<std::string, std::string>{"quit", "Quit"}));
    EXPECT_TRUE(host.icon->options.on_menu_event);
    EXPECT_TRUE(host.icon->options.on_icon_event);
    EXPECT_THAT(log, IsEmpty()) << "building the tray must not touch the window";
}

TEST(Tray, BuildFailureIsReturned) {
    Log log;
    FakeApp app(log);
    FakeTrayHost host;
    // The host's own message has to come back from build_tray as it is.
    host.create_error = Error{"no menu"};
    auto built = build_tray(app, host, main_window());
    ASSERT_THAT(built, FailedWith("no menu"));
}

TEST(Tray, MenuHandlerActsOnEachIdExactly) {
    // The fake window logs a script as "eval " followed by its text. The view name travels as a
    // quoted string in the event's detail; the other two events carry none.
    const std::string view =
        "eval window.dispatchEvent(new CustomEvent('quorvane:view',{detail:\"critical\"}))";
    const std::string compose = "eval window.dispatchEvent(new CustomEvent('quorvane:compose'))";
    const std::string sync = "eval window.dispatchEvent(new CustomEvent('quorvane:sync'))";
    struct Case {
        std::string id;
        std::vector<std::string> log;
        bool exits;
    };
    // The window is shown before the script runs, so the eval entry comes last. The final three
    // ids differ from real ones by case, by being empty and by a trailing blank, and must match
    // nothing.
    const Case cases[] = {
        {"open", {"show", "unminimize", "focus"}, false},
        {"critical", {"show", "unminimize", "focus", view}, false},
        {"compose", {"show", "unminimize", "focus", compose}, false},
        // The window is left as it is: hidden stays hidden.
        {"sync", {sync}, false},
        {"quit", {}, true},
        {"Open", {}, false},
        {"", {}, false},
        {"quit ", {}, false},
    };
    for (const Case& c : cases) {
        // The quotes make the empty id and the trailing blank visible in a failure message.
        SCOPED_TRACE("'" + c.id + "'");
        Log log;
        FakeApp app(log);
        app.add_window("main");
        on_menu_event(app, main_window(), c.id);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(app.exit_requested(), c.exits);
    }
}

// Failures of showing or of the script change nothing for the user and stop nothing; without a window
// the mail actions do nothing at all.
TEST(Tray, MenuHandlerIgnoresFailuresAndAMissingWindow) {
    Log log;
    FakeApp app(log);
    auto& window = app.add_window("main");
    // A call told to fail is still logged, so the log below shows that unminimize, focus and the
    // script follow a failed show.
    window.fail("show");
    window.fail("eval");
    on_menu_event(app, main_window(), "compose");
    EXPECT_THAT(log, ElementsAre("show", "unminimize", "focus",
                                 "eval window.dispatchEvent(new CustomEvent('quorvane:compose'))"));

    Log empty_log;
    FakeApp no_window(empty_log);
    // Runs over the menu table itself, so an item added there is covered without a change here.
    // "quit" is left out because it asks the application to exit instead of acting on the window.
    for (const auto& [id, label] : kMenu)
        if (id != "quit")
            on_menu_event(no_window, main_window(), id);
    EXPECT_THAT(empty_log, IsEmpty());
}

TEST(Tray, OnlyALeftButtonReleaseShowsTheWindow) {
    using E = shell::TrayIconEvent;
    struct Case {
        E event;
        bool shows;
    };
    // The first row is the one that shows the window, and the next four each differ from it in a
    // single field. A click also reports its press, so reacting to Down as well would show the
    // window twice.
    const Case cases[] = {
        {{E::Kind::Click, E::Button::Left, E::ButtonState::Up}, true},
        {{E::Kind::Click, E::Button::Left, E::ButtonState::Down}, false},
        {{E::Kind::Click, E::Button::Right, E::ButtonState::Up}, false},
        {{E::Kind::Click, E::Button::Middle, E::ButtonState::Up}, false},
        {{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up}, false},
        {{E::Kind::Enter, E::Button::NoButton, E::ButtonState::Up}, false},
        {{E::Kind::Move, E::Button::NoButton, E::ButtonState::Up}, false},
        {{E::Kind::Leave, E::Button::NoButton, E::ButtonState::Up}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Log log;
        FakeApp app(log);
        app.add_window("main");
        on_icon_event(app, main_window(), cases[i].event);
        EXPECT_EQ(log, (cases[i].shows ? Log{"show", "unminimize", "focus"} : Log{}));
    }
}

TEST(Badge, TooltipTexts) {
    struct Case {
        uint32_t unread, action;
        std::string text;
    };
    // "all clear" needs both counts at zero: with 0 unread and 2 actions the unread part is still
    // written. The last row is the largest uint32_t, which a signed conversion would print as -1.
    const Case cases[] = {
        {0, 0, "Quorvane \u2014 all clear"},
        {5, 0, "Quorvane \u2014 5 unread"},
        {0, 2, "Quorvane \u2014 0 unread \u00b7 2 need action"},
        {7, 1, "Quorvane \u2014 7 unread \u00b7 1 need action"},
        {4294967295u, 4294967295u, "Quorvane \u2014 4294967295 unread \u00b7 4294967295 need action"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(badge_tooltip(c.unread, c.action), c.text);
    EXPECT_EQ(badge_tooltip(0, 2), "Quorvane \xE2\x80\x94 0 unread \xC2\xB7 2 need action");
}

TEST(Badge, SetBadgeChangesTheTooltipAndAnswersNull) {
    Log log;
    FakeApp app(log);
    FakeTrayHost host;
    ASSERT_THAT(build_tray(app, host, main_window()), Succeeded());
    auto result = set_badge(host, json{{"unread", 5}, {"actionRequired", 0}});
    ASSERT_THAT(result, Succeeded());
    EXPECT_EQ(*result, json(nullptr));
    EXPECT_EQ(host.icon->tooltip(), "Quorvane \u2014 5 unread");
    // JavaScript's numbers arrive as floats when they are whole but large.
    ASSERT_THAT(set_badge(host, json{{"unread", 4294967295.0}, {"actionRequired", 3.0}}), Succeeded());
    // The float 3.0 is written as "3", without a decimal point.
    EXPECT_EQ(host.icon->tooltip(), "Quorvane \u2014 4294967295 unread \u00b7 3 need action");
    // The launcher counts unread mail only.
    EXPECT_THAT(host.launcher_counts, ElementsAre(5u, 4294967295u));
}

TEST(Badge, BadArgumentsAreRefusedBeforeAnythingChangesUnreadFirst) {
    struct Case {
        json args;
        std::string names;
    };
    // 4294967296 is one above the uint32_t range and would become 0 if merely narrowed. Fractions
    // are refused, while whole floats such as 4294967295.0 are accepted in the test above.
    const Case cases[] = {
        {json::object(), "'unread'"},
        {json{{"actionRequired", 1}}, "'unread'"},
        {json{{"unread", 1}}, "'actionRequired'"},
        {json{{"unread", -1}, {"actionRequired", 0}}, "'unread'"},
        {json{{"unread", 1.5}, {"actionRequired", 0}}, "'unread'"},
        {json{{"unread", "3"}, {"actionRequired", 0}}, "'unread'"},
        {json{{"unread", 4294967296u}, {"actionRequired", 0}}, "'unread'"},
        {json{{"unread", nullptr}, {"actionRequired", 0}}, "'unread'"},
        {json{{"unread", true}, {"actionRequired", 0}}, "'unread'"},
        {json{{"unread", 0}, {"actionRequired", -2}}, "'actionRequired'"},
        {json{{"unread", 0}, {"actionRequired", "2"}}, "'actionRequired'"},
        {json{{"unread", 0}, {"actionRequired", 2.25}}, "'actionRequired'"},
        // Both wrong: the first one is named.
        {json{{"unread", "x"}, {"actionRequired", "y"}}, "'unread'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        Log log;
        FakeApp app(log);
        FakeTrayHost host;
        ASSERT_THAT(build_tray(app, host, main_window()), Succeeded());
        // A good badge first, so that a partial change by the bad call would show in the tooltip,
        // the set count or the launcher history.
        ASSERT_THAT(set_badge(host, json{{"unread", 1}, {"actionRequired", 0}}), Succeeded());
        auto result = set_badge(host, c.args);
        ASSERT_THAT(result, Failed());
        EXPECT_THAT(result.error().message, ::testing::HasSubstr(c.names));
        EXPECT_EQ(host.icon->tooltip(), "Quorvane \u2014 1 unread");
        EXPECT_EQ(host.icon->sets, 1);
        EXPECT_THAT(host.launcher_counts, ElementsAre(1u));
    }
}

TEST(Badge, WithoutAnIconOnlyTheLauncherCountsAndTrayErrorsAreRejections) {
    FakeTrayHost host;
    auto early = set_badge(host, json{{"unread", 1}, {"actionRequired", 1}});
    ASSERT_THAT(early, Succeeded());
    EXPECT_EQ(*early, json(nullptr));
    EXPECT_THAT(host.launcher_counts, ElementsAre(1u));
    // Arguments are still checked when there is no icon.
    EXPECT_THAT(set_badge(host, json{{"unread", -1}, {"actionRequired", 1}}), Failed());

    Log log;
    FakeApp app(log);
    ASSERT_THAT(build_tray(app, host, main_window()), Succeeded());
    host.icon->fail = true;
    auto failed = set_badge(host, json{{"unread", 1}, {"actionRequired", 1}});
    ASSERT_THAT(failed, FailedWith("tray is gone"));
    // Still the single entry from before the icon existed: when the tooltip cannot be set, the
    // launcher is not told either.
    EXPECT_THAT(host.launcher_counts, ElementsAre(1u));
}

} // namespace
} // namespace quorvane::tray
