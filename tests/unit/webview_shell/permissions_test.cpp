/*
 * Checks the permission set that the shell ships, and the parser that reads it. Most tests share
 * one set parsed from config/permissions.json and put questions to it: admits for the caller
 * alone, allows for a caller and an operation, lists for whether an operation is known, and
 * place_document for where a navigation ends up. A table of operations written out by hand is
 * compared with the file in both directions, so a grant changed on one side only makes a test
 * fail. The last test feeds broken JSON to the parser and expects errors with a common prefix.
 */
#include "webview_shell/permissions.h"

#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "result_matchers.h"

namespace quorvane::shell {
namespace {

using test_support::Failed;
using test_support::Succeeded;

// QV_SOURCE_DIR must be a string literal, since it is joined to the path at compile time. A file
// that can't be opened yields empty text, which the parser rejects, so the problem surfaces as a
// failed parse in shipped().
std::string shipped_permissions_text() {
    std::ifstream in(QV_SOURCE_DIR "/config/permissions.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parsed once, on the first call, and shared by the tests that follow. A parse failure is
// therefore reported in whichever test asks first; later ones go on with an empty PermissionSet
// and fail on their own expectations.
const PermissionSet& shipped() {
    static const PermissionSet set = [] {
        auto parsed = PermissionSet::from_json(shipped_permissions_text());
        EXPECT_THAT(parsed, Succeeded());
        return parsed.value_or(PermissionSet{});
    }();
    return set;
}

// The shell's own commands have no operation of their own: they need only an admitted caller.
constexpr std::string_view kOwnCommand = "";

// One call as the shell would see it, with the expected decision. The views point at string
// literals, so rows can be copied freely.
struct Case {
    std::string_view label;
    std::string_view page_url;
    bool top_frame;
    std::string_view server_origin;
    std::string_view operation;
    bool allowed;
};

// A call passes only when window label, page origin, frame and operation all fit; most refused
// rows spoil just one of these, so a failure points at the check that broke.
TEST(PermissionSetTest, DecidesEveryCallByWindowOriginFrameAndOperation) {
    const Case cases[] = {
        // The embedded boot page.
        {"main", "quorvane://app/index.html", true, "", kOwnCommand, true},
        {"main", "quorvane://app/index.html", true, "", "window.show", true},
        {"main", "quorvane://app/index.html", true, "", "store.set", true},
        {"main", "quorvane://app.evil/index.html", true, "", kOwnCommand, false},
        {"main", "quorvane://other/index.html", true, "", kOwnCommand, false},
        {"main", "quorvane:app/index.html", true, "", kOwnCommand, false},
        // The local engine, under both names, on any path.
        {"main", "http://127.0.0.1:47831/", true, "", kOwnCommand, true},
        {"main", "http://127.0.0.1:47831/anything/path?q=1#f", true, "", "notification.notify", true},
        {"main", "http://localhost:47831/inbox", true, "", "updater.check", true},
        {"main", "http://localhost:47831/inbox", true, "", "store.get", true},
        // The same page from another port or scheme, or an address that only looks like it.
        {"main", "http://127.0.0.1:47832/", true, "", "notification.notify", false},
        {"main", "http://localhost/", true, "", kOwnCommand, false},
        {"main", "https://127.0.0.1:47831/", true, "", kOwnCommand, false},
        {"main", "http://127.0.0.1:47831.evil.example/", true, "", kOwnCommand, false},
        {"main", "http://evil.example/?next=http://127.0.0.1:47831", true, "", kOwnCommand, false},
        // HTTPS: only the server in effect.
        {"main", "https://mail.example.com/inbox", true, "https://mail.example.com", kOwnCommand, true},
        {"main", "https://mail.example.com/inbox", true, "https://mail.example.com", "store.set", true},
        {"main", "https://mail.example.com:8443/", true, "https://mail.example.com:8443", "updater.check",
         true},
        {"main", "https://mail.example.com:8443/", true, "https://mail.example.com", kOwnCommand, false},
        {"main", "https://other.example/", true, "https://mail.example.com", kOwnCommand, false},
        {"main", "https://other.example/", true, "https://mail.example.com", "store.set", false},
        {"main", "https://mail.example.com/", true, "", kOwnCommand, false},
        {"main", "http://mail.example.com/", true, "https://mail.example.com", kOwnCommand, false},
        // Plain HTTP anywhere else.
        {"main", "http://example.com/", true, "", kOwnCommand, false},
        {"main", "http://192.168.1.5:47831/", true, "", "store.get", false},
        // Not the top frame, or not the main window.
        {"main", "http://127.0.0.1:47831/", false, "", kOwnCommand, false},
        {"main", "quorvane://app/index.html", false, "", "window.show", false},
        {"other", "http://127.0.0.1:47831/", true, "", kOwnCommand, false},
        {"", "quorvane://app/index.html", true, "", "window.show", false},
        {"main", "not a url", true, "", kOwnCommand, false},
        // Operations: granted, refused, unknown.
        {"main", "http://127.0.0.1:47831/", true, "", "window.show", true},
        {"main", "http://127.0.0.1:47831/", true, "", "window.unminimize", true},
        {"main", "http://127.0.0.1:47831/", true, "", "window.close", false},
        {"main", "http://127.0.0.1:47831/", true, "", "window.set_size", false},
        {"main", "http://127.0.0.1:47831/", true, "", "app.exit", false},
        {"main", "http://127.0.0.1:47831/", true, "", "shell.open", true},
        {"main", "http://127.0.0.1:47831/", true, "", "shell.execute", false},
        {"main", "http://127.0.0.1:47831/", true, "", "window.teleport", false},
        {"main", "http://127.0.0.1:47831/", true, "", "window", false},
    };
    const auto& set = shipped();
    for (const auto& c : cases) {
        const Caller caller{c.label, c.page_url, c.top_frame, c.server_origin};
        // An empty operation stands for one of the shell's own commands and is decided by admits
        // alone. Passing it to allows would ask about an operation with no name.
        const bool got = c.operation.empty() ? set.admits(caller) : set.allows(caller, c.operation);
        // The message spells out the whole row, because the rows have no names and many share the
        // same page address.
        EXPECT_EQ(got, c.allowed) << "window '" << c.label << "' page " << c.page_url << " top "
                                  << c.top_frame << " server '" << c.server_origin << "' operation '"
                                  << c.operation << "'";
        // A granted operation implies an admitted caller. This guards against allows finding the
        // operation in the granted list without having checked the window, frame and origin.
        if (got) {
            EXPECT_TRUE(set.admits(caller)) << c.page_url;
        }
    }
}

// Every area and operation that pages may ask for, with the decision the set must give it.
struct Area {
    // Operation names are written in full, with the area in front, as callers pass them to allows.
    // The area name itself is not compared by the tests here.
    std::string_view name;
    std::vector<std::string_view> granted;
    std::vector<std::string_view> refused;
};

// Written by hand and not derived from the JSON, since a table read from the same file would agree
// with it whatever it said. Adding an operation or moving it between granted and refused in the
// config means changing this table as well.
const std::vector<Area>& expected_areas() {
    // Some areas mix both decisions on closely related operations: window.show is granted and
    // window.minimize refused, shell.open granted and shell.execute refused. Listing a refused
    // operation here still matters, because the set must know it and say no, which is a different
    // state from never having heard of it.
    static const std::vector<Area> areas = {
        {"app",
         {"app.version", "app.name", "app.platform_version", "app.identifier", "app.bundle_type",
          "app.supports_multiple_windows", "app.register_listener", "app.remove_listener"},
         {"app.exit", "app.show", "app.hide", "app.set_theme", "app.set_dock_visibility",
          "app.default_window_icon", "app.list_data_stores", "app.remove_data_store"}},
        {"event", {"event.emit", "event.emit_to", "event.listen", "event.unlisten"}, {}},
        {"image", {"image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size"}, {}},
        {"menu",
         {"menu.new",
          "menu.create_default",
          "menu.items",
          "menu.get",
          "menu.append",
          "menu.insert",
          "menu.prepend",
          "menu.remove",
          "menu.remove_at",
          "menu.popup",
          "menu.text",
          "menu.set_text",
          "menu.set_icon",
          "menu.set_accelerator",
          "menu.is_enabled",
          "menu.set_enabled",
          "menu.is_checked",
          "menu.set_checked",
          "menu.set_as_app_menu",
          "menu.set_as_window_menu"},
         {}},
        {"path",
         {"path.resolve_directory", "path.basename", "path.dirname", "path.extname", "path.is_absolute",
          "path.join", "path.normalize", "path.resolve"},
         {}},
        {"resources", {"resources.close"}, {}},
        {"tray",
         {"tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
          "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
          "tray.set_tooltip", "tray.set_visible"},
         {}},
        {"webview",
         {"webview.list", "webview.position", "webview.size", "webview.internal_toggle_devtools"},
         {"webview.create", "webview.create_window", "webview.close", "webview.hide", "webview.show",
          "webview.set_position", "webview.set_size", "webview.set_focus", "webview.set_zoom",
          "webview.set_background_color", "webview.set_auto_resize", "webview.reparent",
          "webview.clear_browsing_data", "webview.print"}},
        {"window",
         {"window.list",
          "window.inner_position",
          "window.outer_position",
          "window.inner_size",
          "window.outer_size",
          "window.scale_factor",
          "window.is_fullscreen",
          "window.is_minimized",
          "window.is_maximized",
          "window.is_focused",
          "window.is_decorated",
          "window.is_resizable",
          "window.is_maximizable",
          "window.is_minimizable",
          "window.is_closable",
          "window.is_visible",
          "window.is_enabled",
          "window.is_always_on_top",
          "window.title",
          "window.theme",
          "window.current_monitor",
          "window.primary_monitor",
          "window.monitor_from_point",
          "window.available_monitors",
          "window.cursor_position",
          "window.activity_name",
          "window.scene_identifier",
          "window.internal_toggle_maximize",
          "window.show",
          "window.hide",
          "window.set_focus",
          "window.unminimize"},
         {"window.create",
          "window.center",
          "window.close",
          "window.destroy",
          "window.set_position",
          "window.set_size",
          "window.set_min_size",
          "window.set_max_size",
          "window.set_size_constraints",
          "window.set_title",
          "window.set_decorations",
          "window.set_shadow",
          "window.set_effects",
          "window.set_always_on_top",
          "window.set_always_on_bottom",
          "window.set_visible_on_all_workspaces",
          "window.set_content_protected",
          "window.set_resizable",
          "window.set_maximizable",
          "window.set_minimizable",
          "window.set_closable",
          "window.set_fullscreen",
          "window.set_skip_taskbar",
          "window.set_enabled",
          "window.set_focusable",
          "window.set_ignore_cursor_events",
          "window.set_background_color",
          "window.set_icon",
          "window.set_cursor_icon",
          "window.set_cursor_grab",
          "window.set_cursor_visible",
          "window.set_cursor_position",
          "window.set_theme",
          "window.set_title_bar_style",
          "window.minimize",
          "window.maximize",
          "window.unmaximize",
          "window.toggle_maximize",
          "window.start_dragging",
          "window.start_resize_dragging",
          "window.request_user_attention",
          "window.set_badge_count",
          "window.set_badge_label",
          "window.set_overlay_icon",
          "window.set_progress_bar"}},
        {"notification",
         {"notification.is_permission_granted", "notification.request_permission",
          "notification.permission_state", "notification.check_permissions", "notification.notify",
          "notification.show", "notification.batch", "notification.cancel", "notification.pending",
          "notification.active", "notification.remove_active", "notification.create_channel",
          "notification.remove_channel", "notification.list_channels", "notification.register_action_types",
          "notification.register_listener"},
         {}},
        {"store",
         {"store.load", "store.get_store", "store.get", "store.set", "store.has", "store.delete",
          "store.clear", "store.reset", "store.keys", "store.values", "store.entries", "store.length",
          "store.reload", "store.save"},
         {}},
        {"updater",
         {"updater.check", "updater.download", "updater.install", "updater.download_and_install"},
         {}},
        {"shell", {"shell.open"}, {"shell.execute", "shell.spawn", "shell.kill", "shell.stdin_write"}},
    };
    return areas;
}

// The local engine's origins are admitted only while the shell knows the server there to be its own;
// other contexts do not ask.
TEST(PermissionSetTest, LocalEngineOriginsNeedTheirListenerToBeOurs) {
    // Declared as a std::function and not as auto, because Caller takes a pointer to one. It has
    // to outlive each Caller that points to it. The argument is compared as a bare origin, with no
    // path or trailing slash, so /inbox must have been cut off before the call.
    const std::function<bool(std::string_view)> only_ipv4 = [](std::string_view origin) {
        return origin == "http://127.0.0.1:47831";
    };
    struct Vouched {
        std::string_view page_url;
        std::string_view server_origin;
        bool allowed;
    };
    const Vouched cases[] = {
        {"http://127.0.0.1:47831/inbox", "", true},
        {"http://localhost:47831/inbox", "", false},
        {"quorvane://app/index.html", "", true},
        {"https://mail.example.com/", "https://mail.example.com", true},
    };
    for (const Vouched& c : cases) {
        SCOPED_TRACE(c.page_url);
        const Caller caller{"main", c.page_url, true, c.server_origin, &only_ipv4};
        // Both entry points are checked, so the listener rule can't hold for the shell's own
        // commands while being skipped for granted operations, or the other way round.
        EXPECT_EQ(shipped().admits(caller), c.allowed);
        EXPECT_EQ(shipped().allows(caller, "notification.notify"), c.allowed);
    }
}

// Placement is a wider question than admission: a document may be shown in the window without its
// page being allowed to call the shell. Three things keep a document in the window: an admitted
// origin, the origin of the server in effect, or the origin of the document now shown. Otherwise
// web addresses go to the browser and other schemes go nowhere.
TEST(PermissionSetTest, PlacesTopFrameDocumentsInTheWindowOrTheBrowser) {
    using Placement = PermissionSet::Placement;
    // Serves both as the page now shown and as the server in effect. It ends in a slash, so it is
    // a full address and not a bare origin.
    constexpr std::string_view kLocal = "http://127.0.0.1:47831/";
    struct Case {
        std::string_view target, shown, server;
        Placement placement;
    } cases[] = {
        // Admitted origins, from wherever the window is.
        {"quorvane://app/index.html", "http://evil.example/", kLocal, Placement::Window},
        {"http://localhost:47831/inbox", "http://evil.example/", kLocal, Placement::Window},
        {"https://mail.example.com/x", "http://127.0.0.1:47831/", "https://mail.example.com",
         Placement::Window},
        // The server in effect, even over plain HTTP (shown, but not admitted to the bridge).
        {"http://192.168.1.5:8080/login", kLocal, "http://192.168.1.5:8080", Placement::Window},
        // The origin of the document shown: a server's own sign-in page keeps working.
        {"https://sso.example.com/step2", "https://sso.example.com/step1", "https://mail.example.com",
         Placement::Window},
        // Everything else goes to the browser, however close it looks.
        {"https://evil.example/", kLocal, kLocal, Placement::Browser},
        {"http://127.0.0.1:47832/", kLocal, kLocal, Placement::Browser},
        {"https://127.0.0.1:47831/", kLocal, kLocal, Placement::Browser},
        {"https://mail.example.com.evil.example/", "https://mail.example.com/", "https://mail.example.com",
         Placement::Browser},
        {"https://mail.example.com:8443/", "https://mail.example.com/", "https://mail.example.com",
         Placement::Browser},
        {"http://evil.example/", kLocal, "not a url", Placement::Browser},
        // Or nowhere, when it is no web address.
        {"file:///etc/passwd", kLocal, kLocal, Placement::Nowhere},
        {"data:text/html,<p>x</p>", kLocal, kLocal, Placement::Nowhere},
        {"blob:http://127.0.0.1:47831/3c4d", kLocal, kLocal, Placement::Nowhere},
        {"about:blank", "about:blank", kLocal, Placement::Nowhere},
        {"mailto:someone@example.com", kLocal, kLocal, Placement::Nowhere},
        {"not a url", kLocal, kLocal, Placement::Nowhere},
    };
    // The label is the same in each row, so these rows vary only in their addresses.
    for (const auto& c : cases)
        EXPECT_EQ(shipped().place_document("main", c.target, c.shown, c.server), c.placement)
            << c.target << " shown " << c.shown << " server " << c.server;
}

// Compares the table and the file in both directions. The first loop finds operations that the
// file lacks or decides differently; the second finds grants that the table doesn't have.
TEST(PermissionSetTest, ListsEveryAreaAndOperationWithItsDecision) {
    const auto& set = shipped();
    // An admitted caller is needed here, or allows would refuse everything and the refused half of
    // the table would pass without proving anything. No listener callback is given, so the
    // engine's address is judged by the set alone.
    const Caller engine{"main", "http://127.0.0.1:47831/", true, ""};
    // Owns copies of the names, so the later lookup with strings taken from the JSON compares text
    // and depends on no other storage.
    std::set<std::string, std::less<>> expected_granted;
    for (const auto& area : expected_areas()) {
        for (auto op : area.granted) {
            EXPECT_TRUE(set.lists(op)) << op;
            EXPECT_TRUE(set.allows(engine, op)) << op;
            expected_granted.emplace(op);
        }
        for (auto op : area.refused) {
            // lists and allows must disagree for a refused operation: it is known, but not
            // granted. Checking allows alone would not tell it from a misspelled name, which is
            // refused as well.
            EXPECT_TRUE(set.lists(op)) << op;
            EXPECT_FALSE(set.allows(engine, op)) << op;
        }
    }
    // The counterpart to the loop: a name in no area is not listed, so lists can't simply return
    // true.
    EXPECT_FALSE(set.lists("window.teleport"));

    // Nothing beyond the table is granted.
    const auto file = nlohmann::json::parse(shipped_permissions_text());
    // Reads the raw JSON, because the set is only asked about names already in hand here and such
    // questions can't turn up an unexpected grant.
    for (const auto& area : file.at("areas"))
        for (const auto& op : area.at("granted"))
            EXPECT_TRUE(expected_granted.contains(op.get<std::string>()))
                << "granted beyond the table: " << op;
}

// The parser takes a set whole or not at all: a single bad entry makes from_json fail, so a typing
// mistake in the config can't quietly drop or widen a rule.
TEST(PermissionSetTest, RejectsMalformedSets) {
    const std::string_view good_context = R"([{"kind":"url","pattern":"http://127.0.0.1:47831"}])";
    // Pastes raw JSON fragments together without quoting or checking them. A caller must pass
    // complete JSON values, which also lets a row put in a value of the wrong type.
    const auto with = [&](std::string_view windows, std::string_view contexts, std::string_view areas) {
        return "{\"windows\":" + std::string(windows) + ",\"contexts\":" + std::string(contexts) +
               ",\"areas\":" + std::string(areas) + "}";
    };
    const std::string_view good_area =
        R"([{"area":"window","granted":["window.show"],"refused":["window.close"]}])";

    // Proves that the good pieces parse together. Without this, each row below could fail because
    // of a mistake in the shared pieces and not because of the part it changes.
    ASSERT_THAT(PermissionSet::from_json(with(R"(["main"])", good_context, good_area)), Succeeded());

    // The rows go from broken text to small slips inside a sound document. Port 99999 is above the
    // limit of 65535, and a pattern may not carry a path such as /app. Operations need their own
    // area in front, so both "show" and "app.exit" fail under "window". One name both granted and
    // refused is a contradiction, a missing "refused" list is not read as empty, and unknown keys
    // such as "extra" or "grants" are errors and not ignored.
    const std::string malformed[] = {
        "",
        "{",
        "[]",
        R"({"windows":["main"],"contexts":[]})",
        with("[]", good_context, good_area),
        with(R"([""])", good_context, good_area),
        with(R"(["main"])", "[]", good_area),
        with(R"(["main"])", R"([{"kind":"url"}])", good_area),
        with(R"(["main"])", R"([{"kind":"file","pattern":"file:///"}])", good_area),
        with(R"(["main"])", R"([{"kind":"url","pattern":"127.0.0.1:47831"}])", good_area),
        with(R"(["main"])", R"([{"kind":"url","pattern":"http://127.0.0.1:47831/app"}])", good_area),
        with(R"(["main"])", R"([{"kind":"url","pattern":"http://127.0.0.1:99999"}])", good_area),
        with(R"(["main"])", R"([{"kind":"url","pattern":"https://*","server_origin_only":"yes"}])",
             good_area),
        with(R"(["main"])", R"([{"kind":"url","pattern":"http://127.0.0.1:47831","own_listener":1}])",
             good_area),
        with(R"(["main"])", R"([{"kind":"embedded","origin":"quorvane://*"}])", good_area),
        with(R"(["main"])", good_context, R"([{"area":"window","granted":["show"],"refused":[]}])"),
        with(R"(["main"])", good_context, R"([{"area":"window","granted":["app.exit"],"refused":[]}])"),
        with(R"(["main"])", good_context,
             R"([{"area":"window","granted":["window.show"],"refused":["window.show"]}])"),
        with(R"(["main"])", good_context, R"([{"area":"window","granted":"window.show","refused":[]}])"),
        with(R"(["main"])", good_context, R"([{"area":"window","granted":["window.show"]}])"),
        with(R"(["main"])", good_context, R"([{"area":"Window","granted":[],"refused":[]}])"),
        with(R"(["main"])", good_context, R"([{"area":"window","granted":[],"refused":[],"extra":1}])"),
        R"({"windows":["main"],"contexts":[{"kind":"url","pattern":"http://127.0.0.1:47831"}],"areas":[],"grants":[]})",
    };
    for (const auto& text : malformed) {
        auto parsed = PermissionSet::from_json(text);
        EXPECT_THAT(parsed, Failed()) << text;
        // EXPECT_THAT lets the test go on after a failure, so error() may be read only when there
        // really is one. The shared prefix tells whoever reads the message which input was at
        // fault.
        if (!parsed) {
            EXPECT_THAT(parsed.error().message, testing::StartsWith("permission set")) << text;
        }
    }
}

} // namespace
} // namespace quorvane::shell
