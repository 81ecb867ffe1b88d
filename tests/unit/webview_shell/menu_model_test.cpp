/*
 * Checks how a page's JSON description becomes a tree of menus and items, and what is refused on
 * the way. Accelerator text is reduced to one canonical form, parse_item and parse_items name the
 * faulty member by its path, and Menu keeps positions, parent links and the limits on size and
 * depth. Items own their submenus, while the link back to the parent is weak. A refused change
 * must leave the menu as it was.
 */
#include "webview_shell/menu_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "result_matchers.h"

namespace quorvane::shell::menus {
namespace {

using nlohmann::json;
using test_support::Failed;
using test_support::Succeeded;
using testing::HasSubstr;

TEST(MenuModelTest, AcceleratorsParseToOneCanonicalForm) {
    struct Case {
        // Case and order of the modifiers do not matter on input. A plus sign can be the key
        // itself, so "Ctrl++" is accepted and shown as "Ctrl+Plus", while "Ctrl++N" is refused for
        // the empty part between.
        const char* text;
        const char* shown; // nullptr: refused
        const char* gtk;
    } cases[] = {
        {"Ctrl+Shift+N", "Ctrl+Shift+N", "<Control><Shift>n"},
        {"shift+ctrl+n", "Ctrl+Shift+N", "<Control><Shift>n"},
        {"CmdOrCtrl+Q", "Ctrl+Q", "<Control>q"},
        {"CommandOrControl+Alt+F4", "Ctrl+Alt+F4", "<Control><Alt>F4"},
        {"Super+Space", "Super+Space", "<Super>space"},
        {"Cmd+,", "Super+,", "<Super>comma"},
        {"Ctrl++", "Ctrl+Plus", "<Control>plus"},
        {"Ctrl+Plus", "Ctrl+Plus", "<Control>plus"},
        {"F12", "F12", "F12"},
        {"Ctrl+Enter", "Ctrl+Enter", "<Control>Return"},
        {"Alt+PageDown", "Alt+PageDown", "<Alt>Page_Down"},
        {"", nullptr, nullptr},
        {"Ctrl+", nullptr, nullptr},
        {"Ctrl", nullptr, nullptr},
        {"Ctrl+Shift", nullptr, nullptr},
        {"Ctrl+Ctrl+N", nullptr, nullptr},
        {"Hyper+N", nullptr, nullptr},
        {"Ctrl+NN", nullptr, nullptr},
        {"Ctrl+F0", nullptr, nullptr},
        {"Ctrl+F25", nullptr, nullptr},
        {"Ctrl+F01", nullptr, nullptr},
        {"Ctrl++N", nullptr, nullptr},
        {"+Ctrl+N", nullptr, nullptr},
        {"Ctrl+\xc3\xa9", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto got = parse_accelerator(c.text);
        if (!c.shown) {
            // The streamed text is evaluated only when the assertion fails, that is when a value
            // is there, so reading got->text() is valid.
            ASSERT_THAT(got, Failed()) << c.text << " gave " << got->text();
            EXPECT_THAT(got.error().message, HasSubstr("invalid argument 'accelerator'")) << c.text;
            continue;
        }
        ASSERT_THAT(got, Succeeded()) << c.text;
        EXPECT_EQ(got->text(), c.shown) << c.text;
        EXPECT_EQ(got->gtk(), c.gtk) << c.text;
        // What the page is shown reads back as the same accelerator.
        auto again = parse_accelerator(got->text());
        ASSERT_THAT(again, Succeeded()) << got->text();
        EXPECT_EQ(*again, *got) << c.text;
    }
}

TEST(MenuModelTest, ItemsAreReadWithTheirKindsAndRefusedWithTheMemberNamed) {
    struct Case {
        const char* described;
        // Matched as a part of the message, so a row may give just its start.
        const char* error; // nullptr: accepted
    } cases[] = {
        {R"({"text": "Open"})", nullptr},
        {R"({"kind": "separator"})", nullptr},
        {R"({"text": "Bold", "kind": "check", "checked": true, "accelerator": "Ctrl+B"})", nullptr},
        {R"({"text": "More", "items": [{"text": "A"}, {"kind": "separator"}]})", nullptr},
        {R"({"text": "Empty", "kind": "submenu"})", nullptr},
        {R"({"text": "Open", "accelerator": null, "icon": null})", nullptr},
        {R"({})", "missing required argument 'item.text'"},
        {R"("Open")", "invalid argument 'item': expected an object"},
        {R"({"text": 5})", "invalid argument 'item.text': expected a string"},
        {R"({"text": "A", "kind": "radio"})", "invalid argument 'item.kind'"},
        {R"({"text": "A", "enabled": "yes"})", "invalid argument 'item.enabled': expected true or false"},
        {R"({"text": "A", "checked": true})", "invalid argument 'item.checked': only a check item"},
        {R"({"text": "A", "kind": "check", "items": []})", "invalid argument 'item.items': only a submenu"},
        {R"({"text": "A", "accelerator": "Ctrl+Hyper"})", "invalid argument 'item.accelerator'"},
        {R"({"text": "A", "accelerator": 5})", "invalid argument 'item.accelerator'"},
        {R"({"text": "A", "icon": -1})", "invalid argument 'item.icon': expected an image handle"},
        {R"({"text": "A", "icon": 0})", "invalid argument 'item.icon': expected an image handle"},
        {R"({"text": "A", "icon": 9})", "unknown image handle 9"},
        {R"({"text": "More", "items": [{"text": "ok"}, {"text": 1}]})",
         "invalid argument 'item.items[1].text'"},
        {R"({"text": "More", "items": {"text": "A"}})", "invalid argument 'item.items': expected an array"},
    };
    // Knows handle 7 alone. Handle 9 gets this text, whereas 0 and -1 are refused with "expected
    // an image handle", which does not come from here.
    const IconCheck icons = [](uint32_t handle, const std::string&) -> Result<> {
        if (handle == 7)
            return {};
        return make_error("unknown image handle " + std::to_string(handle));
    };
    for (const auto& c : cases) {
        // "item" is the root of the paths in the messages: a fault in the second entry of a
        // submenu is reported as item.items[1].text.
        auto got = parse_item(json::parse(c.described), "item", 1, icons);
        if (c.error) {
            ASSERT_THAT(got, Failed()) << c.described;
            EXPECT_THAT(got.error().message, HasSubstr(c.error)) << c.described;
        } else {
            EXPECT_THAT(got, Succeeded()) << c.described;
        }
    }
    auto with_icon = parse_item(json::parse(R"({"text": "A", "icon": 7})"), "item", 1, icons);
    ASSERT_THAT(with_icon, Succeeded());
    EXPECT_EQ((*with_icon)->icon, 7u);
}

TEST(MenuModelTest, InsertPositionsAndRemoval) {
    auto menu = std::make_shared<Menu>();
    auto make = [](std::string id) {
        auto item = std::make_shared<Item>();
        item->id = id;
        item->text = id;
        return item;
    };
    // Joins the one-letter ids, so the order of the menu can be compared as a single string.
    auto ids = [&] {
        std::string out;
        for (const auto& item : menu->items())
            out += item->id;
        return out;
    };
    // Positions count before the insert: "b", then "ab", then position 2 equals the size and
    // appends for "abd", and "c" at 2 pushes "d" back for "abcd".
    ASSERT_THAT(menu->insert(0, make("b")), Succeeded());
    ASSERT_THAT(menu->insert(0, make("a")), Succeeded());
    ASSERT_THAT(menu->insert(2, make("d")), Succeeded());
    ASSERT_THAT(menu->insert(2, make("c")), Succeeded());
    EXPECT_EQ(ids(), "abcd");
    // Four items allow the positions 0 to 4, the last one meaning append, so 5 is the first to be
    // refused.
    auto past = menu->insert(5, make("x"));
    ASSERT_THAT(past, Failed());
    EXPECT_THAT(past.error().message,
                HasSubstr("invalid argument 'position': expected a position from 0 to 4"));
    EXPECT_EQ(ids(), "abcd");

    // This pointer keeps the item alive after its removal, so the second remove and the cleared
    // parent link can be checked.
    auto c = menu->find("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parent.lock(), menu);
    EXPECT_TRUE(menu->remove(c));
    EXPECT_FALSE(menu->remove(c));
    EXPECT_FALSE(c->parent.lock());
    auto first = menu->remove_at(0);
    ASSERT_THAT(first, Succeeded());
    EXPECT_EQ((*first)->id, "a");
    // Two items are left, so 2 is out of range here although an insert would accept it.
    EXPECT_THAT(menu->remove_at(2), Failed());
    EXPECT_EQ(ids(), "bd");
}

TEST(MenuModelTest, ItemCapAndDepthCapLeaveTheMenuAsItWas) {
    auto menu = std::make_shared<Menu>();
    json many = json::array();
    for (size_t i = 0; i < kMaxItems; ++i)
        many.push_back({{"text", "item"}});
    // The empty icon check is enough because no item in this test names an icon.
    ASSERT_THAT(parse_items(*menu, many, "items", {}), Succeeded());
    auto one_more = parse_items(*menu, json::parse(R"([{"text": "x"}])"), "items", {});
    ASSERT_THAT(one_more, Failed());
    EXPECT_THAT(one_more.error().message, HasSubstr("menu item limit reached: a menu may hold 256"));
    // Inserting directly must meet the same cap as parsing does.
    auto item = std::make_shared<Item>();
    EXPECT_THAT(menu->insert(0, item), Failed());
    EXPECT_EQ(menu->items().size(), kMaxItems);

    // A chain of submenus: the root and kMaxDepth - 1 levels below it fit, one more does not.
    auto chain = [](int levels) {
        json described = {{"text", "leaf"}};
        for (int i = 0; i < levels; ++i)
            described = {{"text", "level"}, {"items", json::array({described})}};
        return json::array({described});
    };
    auto root = std::make_shared<Menu>();
    ASSERT_THAT(parse_items(*root, chain(kMaxDepth - 1), "items", {}), Succeeded());
    EXPECT_EQ(root->height(), kMaxDepth);
    auto deeper = std::make_shared<Menu>();
    auto refused = parse_items(*deeper, chain(kMaxDepth), "items", {});
    ASSERT_THAT(refused, Failed());
    EXPECT_THAT(refused.error().message, HasSubstr("nest at most 8 deep"));
    // The fault lies at the innermost level, yet not even the outermost item may have been added.
    EXPECT_TRUE(deeper->items().empty());

    // A submenu inserted into a submenu counts the levels above it.
    auto leaf_menu = root->items()[0]->submenu;
    // Ends at the menu whose first item has no submenu, the deepest one allowed.
    while (leaf_menu->items()[0]->submenu)
        leaf_menu = leaf_menu->items()[0]->submenu;
    EXPECT_EQ(leaf_menu->depth(), kMaxDepth);
    // Parses without trouble on its own, having one level. Placed in a menu at depth 8 it would be
    // a ninth, so insert has to check the depth again.
    auto sub = parse_item(json::parse(R"({"text": "s", "items": []})"), "item", 1, {});
    ASSERT_THAT(sub, Succeeded());
    auto too_deep = leaf_menu->insert(0, *sub);
    ASSERT_THAT(too_deep, Failed());
    EXPECT_THAT(too_deep.error().message, HasSubstr("nest at most"));
}

TEST(MenuModelTest, FindLooksIntoSubmenusAfterTheMenuItself) {
    auto menu = std::make_shared<Menu>();
    // The inner "x" comes first in the text, so a plain depth-first search would return it; the
    // menu's own items have to be tried before any submenu.
    ASSERT_THAT(parse_items(*menu, json::parse(R"([{"text": "More", "items": [{"id": "x", "text": "inner"}]},
                                            {"id": "x", "text": "outer"}, {"id": "y", "text": "deep", "kind": "check"}])"),
                            "items", {}),
                Succeeded());
    ASSERT_TRUE(menu->find("x"));
    EXPECT_EQ(menu->find("x")->text, "outer");
    EXPECT_EQ(menu->find("y")->kind, ItemKind::Check);
    EXPECT_FALSE(menu->find("z"));
    // An empty id matches nothing, even though "More" was described without an id.
    EXPECT_FALSE(menu->find(""));
    int count = 0;
    menu->for_each([&](const std::shared_ptr<Item>&) { ++count; });
    // More, inner, outer and deep: the walk visits a submenu's items as well as the item that
    // holds them.
    EXPECT_EQ(count, 4);
}

} // namespace
} // namespace quorvane::shell::menus
