/*
 * Drives the menu commands a page sends, from building and changing menus to clicks on their
 * items. Commands go through MenuService, which keeps menus and items as handles of the calling
 * document, so counting those handles shows what was freed. Clicks take another path: activate
 * gets the item itself, looked up by handle in the fixture, and its effects show up as display
 * calls, item state and event scripts in the log. The fixture's current document decides for whom
 * a call is made.
 */
#include "webview_shell/page_menus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "result_matchers.h"
#include "shell_fakes.h"
#include "webview_shell/page_events.h"

namespace quorvane::shell {
namespace {

using nlohmann::json;
using test_support::FakeApp;
using test_support::FakeWindow;
using test_support::Log;
using test_support::Succeeded;
using ::testing::HasSubstr;

// Notes each display call as one line of text and reports success, so a test can compare the whole
// list or check that the display was not reached.
class FakeDisplay final : public MenuDisplay {
public:
    Result<> set_window_menu(App&, const DocumentRef&, std::shared_ptr<menus::Menu> menu) override {
        // A null menu takes the window's menu away, so it has to be tested before its handle is
        // read.
        calls.push_back(menu ? "bar " + std::to_string(menu->handle) : "bar off");
        return {};
    }
    Result<> popup(App&, const DocumentRef&, std::shared_ptr<menus::Menu> menu,
                   std::optional<std::pair<int, int>> at) override {
        // The position is optional: menu 7 at 3, 4 is noted as "popup 7 at 3,4", and without a
        // position as "popup 7".
        calls.push_back("popup " + std::to_string(menu->handle) +
                        (at ? " at " + std::to_string(at->first) + "," + std::to_string(at->second) : ""));
        return {};
    }
    void run_role(App&, const DocumentRef&, std::string_view role) override {
        calls.push_back("role " + std::string(role));
    }
    std::vector<std::string> calls;
};

struct Fixture {
    Log log;
    FakeApp app{log};
    FakeWindow& main = app.add_window("main");
    FakeDisplay display;
    MenuService service{display};
    // Declared last because its initializer calls open(), which already uses app and main.
    DocumentRef document = open();

    // Opening again ends the earlier document and its handles. The new one is only returned: until
    // a test assigns it to document, calls are still made for the old one.
    DocumentRef open() {
        const uint64_t serial = page_documents(app).next_document("main");
        main.show_document(serial);
        return DocumentRef{"main", serial};
    }
    // Expects the service to take the operation, which is not the same as success: even
    // "menu.nonsense" is taken and answered with an error.
    CommandResult call(const std::string& op, json args) {
        Invocation invocation{op, std::move(args), "main", "http://127.0.0.1:47831/", true, document.serial};
        auto result = service.invoke(app, invocation);
        EXPECT_TRUE(result.has_value()) << op;
        return result ? *result : make_error("not served");
    }
    // For operations that answer with a handle. It gives 0, which is not a known handle, if the
    // call failed or answered with something else.
    uint32_t handle(const std::string& op, json args) {
        auto result = call(op, std::move(args));
        EXPECT_THAT(result, Succeeded()) << op;
        return result && result->is_number_unsigned() ? result->get<uint32_t>() : 0;
    }
    // Returns a shared pointer, so the item outlives its handle; the last test needs that to click
    // an item whose document has gone. It is null when the current document has no such item.
    std::shared_ptr<menus::Item> item(uint32_t handle) {
        auto found = page_documents(app).find<PageMenuItem>(document, handle);
        return found ? (*found)->model : nullptr;
    }
};

TEST(PageMenusTest, RefusedCallsNameTheArgumentAndChangeNothing) {
    Fixture f;
    const uint32_t menu = f.handle("menu.new", json::parse(R"({"items": [{"id": "a", "text": "A"},
                                                                          {"id": "c", "text": "C", "kind": "check"}]})"));
    // The handle of an item, used below where a menu is expected, just as the menu's handle is
    // used where an item is expected. Both must be unknown there.
    const uint32_t a = f.call("menu.items", {{"menu", menu}})->at(0)["item"].get<uint32_t>();
    const std::string before = f.call("menu.items", {{"menu", menu}})->dump();
    // With two items, menu.insert takes positions 0 to 2, as 2 means after the last, while
    // menu.remove_at refuses 2 because the last item is at 1. An icon of 5 is well formed but
    // names no image, whereas 0 is refused as an argument. The long text is one character over the
    // limit of 512.
    struct Case {
        std::string op;
        json args;
        std::string error;
    } cases[] = {
        {"menu.new", {{"items", "A"}}, "invalid argument 'items': expected an array"},
        {"menu.append", {{"menu", menu}}, "missing required argument 'item'"},
        {"menu.append", {{"menu", menu}, {"item", {{"text", 1}}}}, "invalid argument 'item.text'"},
        {"menu.append", {{"menu", a}, {"item", {{"text", "x"}}}}, "unknown menu handle " + std::to_string(a)},
        {"menu.append", {{"menu", menu}, {"item", {{"text", "x"}, {"icon", 5}}}}, "unknown image handle 5"},
        {"menu.insert",
         {{"menu", menu}, {"item", {{"text", "x"}}}, {"position", 3}},
         "invalid argument 'position': expected a position from 0 to 2"},
        {"menu.insert", {{"menu", menu}, {"item", {{"text", "x"}}}}, "missing required argument 'position'"},
        {"menu.remove", {{"menu", menu}, {"item", menu}}, "unknown menu item handle " + std::to_string(menu)},
        {"menu.remove_at", {{"menu", menu}, {"position", 2}}, "invalid argument 'position'"},
        {"menu.get", {{"menu", menu}}, "missing required argument 'id'"},
        {"menu.popup", {{"menu", menu}, {"x", 3}}, "missing required argument 'y'"},
        {"menu.popup", {{"menu", menu}, {"x", 3}, {"y", 0.5}}, "invalid argument 'y'"},
        {"menu.set_text",
         {{"item", a}, {"text", std::string(513, 'x')}},
         "invalid argument 'text': expected at most 512"},
        {"menu.set_accelerator", {{"item", a}, {"accelerator", "Ctrl+"}}, "invalid argument 'accelerator'"},
        {"menu.set_accelerator", {{"item", a}}, "missing required argument 'accelerator'"},
        {"menu.set_enabled",
         {{"item", a}, {"enabled", 1}},
         "invalid argument 'enabled': expected true or false"},
        {"menu.set_checked", {{"item", a}, {"checked", true}}, "only a check item has a checked state"},
        {"menu.set_icon", {{"item", a}, {"icon", 0}}, "invalid argument 'icon'"},
        {"menu.set_as_window_menu", json::object(), "missing required argument 'menu'"},
        {"menu.text", {{"item", 0}}, "unknown menu item handle 0"},
        {"menu.nonsense", {{"item", a}}, "menu.nonsense not found"},
    };
    for (const auto& c : cases) {
        auto result = f.call(c.op, c.args);
        ASSERT_FALSE(result) << c.op << " " << c.args.dump();
        EXPECT_THAT(result.error().message, HasSubstr(c.error)) << c.op << " " << c.args.dump();
    }
    // The listing is compared as a whole with the one taken before the loop, so a change left
    // behind by a call that failed halfway would show.
    EXPECT_EQ(f.call("menu.items", {{"menu", menu}})->dump(), before);
    // The popup and window menu rows must be refused before the display is asked.
    EXPECT_TRUE(f.display.calls.empty());
}

TEST(PageMenusTest, ItemsAndSubmenusAreHandlesUntilTheyAreRemovedOrTheDocumentGoes) {
    Fixture f;
    PageDocuments& documents = page_documents(f.app);
    const uint32_t menu = f.handle("menu.new", json::object());
    const uint32_t more =
        f.handle("menu.append",
                 {{"menu", menu},
                  {"item", json::parse(R"({"text": "More", "items": [{"id": "deep", "text": "Deep"}]})")}});
    const uint32_t first =
        f.handle("menu.prepend", {{"menu", menu}, {"item", {{"id", "first"}, {"text", "First"}}}});
    const json items = *f.call("menu.items", {{"menu", menu}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["item"], first);
    EXPECT_EQ(items[1]["item"], more);
    const uint32_t submenu = items[1]["submenu"].get<uint32_t>();
    // The search by id goes into submenus: "deep" is found through the outer menu although it lies
    // in the menu under More.
    const json deep = *f.call("menu.get", {{"menu", menu}, {"id", "deep"}});
    EXPECT_EQ(deep["text"], "Deep");
    // The submenu is a menu of its own: items go into it by its handle.
    EXPECT_THAT(f.call("menu.append", {{"menu", submenu}, {"item", {{"text", "Deeper"}}}}), Succeeded());
    // Four items, More, Deep, First and Deeper, and two menus, the outer one and the submenu of
    // More.
    EXPECT_EQ(documents.count(f.document, PageMenuItem::kKind), 4u);
    EXPECT_EQ(documents.count(f.document, PageMenu::kKind), 2u);

    // Taking the submenu's item out frees it, its submenu and what is in it.
    EXPECT_THAT(f.call("menu.remove", {{"menu", submenu}, {"item", first}}),
                test_support::FailedWith("invalid argument 'item': the item is not in this menu"));
    EXPECT_THAT(f.call("menu.remove", {{"menu", menu}, {"item", more}}), Succeeded());
    // Only First and the outer menu are left. Deeper went as well, although it was added later
    // through the submenu's own handle.
    EXPECT_EQ(documents.count(f.document, PageMenuItem::kKind), 1u);
    EXPECT_EQ(documents.count(f.document, PageMenu::kKind), 1u);
    EXPECT_THAT(f.call("menu.items", {{"menu", submenu}}), test_support::Failed());
    // An id that matches nothing is a success with null, unlike a handle that is not known, which
    // is an error.
    EXPECT_EQ(*f.call("menu.get", {{"menu", menu}, {"id", "deep"}}), nullptr);

    // A tree that does not fit under the cap leaves no handle behind.
    json many = json::array();
    // Asks for 201 menus, the outer one and 200 submenus, while one is already held and the cap is
    // 64. The counts after the refusal must be what they were before it.
    for (size_t i = 0; i < 200; ++i)
        many.push_back({{"text", "x"}, {"items", json::array({{{"text", "y"}}})}});
    auto refused = f.call("menu.new", {{"items", many}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "menu limit reached: a document may hold 64");
    EXPECT_EQ(documents.count(f.document, PageMenuItem::kKind), 1u);
    EXPECT_EQ(documents.count(f.document, PageMenu::kKind), 1u);

    // The next document starts with nothing of it.
    f.document = f.open();
    EXPECT_THAT(f.call("menu.items", {{"menu", menu}}), test_support::Failed());
}

TEST(PageMenusTest, AClickTogglesACheckItemPlaysItsRoleAndTellsOnlyTheOwningDocument) {
    Fixture f;
    const uint32_t menu = f.handle("menu.create_default", json::object());
    const uint32_t check = f.handle(
        "menu.append", {{"menu", menu}, {"item", {{"id", "bold"}, {"text", "Bold"}, {"kind", "check"}}}});
    const uint32_t off = f.handle(
        "menu.append", {{"menu", menu}, {"item", {{"id", "off"}, {"text", "Off"}, {"enabled", false}}}});
    ASSERT_THAT(page_events(f.app).listen(f.document, "menu.clicked"), Succeeded());
    const json copy = *f.call("menu.get", {{"menu", menu}, {"id", "copy"}});
    // The submenu of the first top-level entry, which is the menu that holds "copy".
    const uint32_t edit = f.call("menu.items", {{"menu", menu}})->at(0)["submenu"].get<uint32_t>();

    // Three clicks: an item with a role, a check item and a disabled item. The last must do
    // nothing, so one role and two events are expected.
    f.service.activate(f.app, f.document, f.item(copy["item"].get<uint32_t>()));
    f.service.activate(f.app, f.document, f.item(check));
    f.service.activate(f.app, f.document, f.item(off));
    EXPECT_EQ(f.display.calls, std::vector<std::string>{"role copy"});
    EXPECT_EQ(*f.call("menu.is_checked", {{"item", check}}), true);
    std::vector<std::string> delivered;
    // The log also holds other lines from the fakes, so only the scripts sent to a document are
    // kept.
    for (const std::string& entry : f.log)
        if (entry.starts_with("eval_in_document"))
            delivered.push_back(entry);
    ASSERT_EQ(delivered.size(), 2u) << testing::PrintToString(f.log);
    // The event names the menu that holds the item directly, here the submenu and not the outer
    // menu. Comparing text works because dump writes object keys in sorted order.
    EXPECT_THAT(
        delivered[0],
        HasSubstr(json({{"menu", edit}, {"item", copy["item"]}, {"id", "copy"}, {"checked", false}}).dump()));
    // The checked state is the one after the toggle, so a first click on an unchecked item reports
    // true.
    EXPECT_THAT(delivered[1],
                HasSubstr(json({{"menu", menu}, {"item", check}, {"id", "bold"}, {"checked", true}}).dump()));

    // Once the document is gone, a click that was on its way does nothing.
    auto item = f.item(check);
    f.document = f.open();
    f.log.clear();
    // Relies on the new serial following directly on the old one, so serial - 1 names the document
    // just replaced. The log was cleared after opening, so a line in it could only come from this
    // click.
    f.service.activate(f.app, DocumentRef{"main", f.document.serial - 1}, item);
    EXPECT_TRUE(f.log.empty()) << testing::PrintToString(f.log);
}

} // namespace
} // namespace quorvane::shell
