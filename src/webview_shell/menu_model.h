#pragma once

// Menus that pages build, as data: what each item is, says and does, with no toolkit in sight. The GTK
// menus, menu bars and the tray's dbusmenu are drawn from this model, so each rule (which accelerators
// exist, where an item may go, how deep menus nest) is kept in one place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webview_shell/page_image.h"

namespace quorvane::shell::menus {

// A menu holds at most this many items; a menu and its submenus nest at most this deep (a menu with
// a submenu is two deep).
inline constexpr size_t kMaxItems = 256;
inline constexpr int kMaxDepth = 8;
inline constexpr size_t kMaxTextBytes = 512;
inline constexpr size_t kMaxIdBytes = 128;

enum class ItemKind { Normal, Check, Separator, Submenu };
std::optional<ItemKind> parse_kind(std::string_view name);
std::string_view kind_name(ItemKind kind);

// A key with its modifiers, as pages write it: "Ctrl+Shift+N", "CmdOrCtrl+Q", "Alt+F4".
struct Accelerator {
    bool ctrl = false, shift = false, alt = false, super = false;
    // The key as GTK names its key value: "n", "F5", "Return", "comma".
    std::string key;

    // The page's form, canonical: "Ctrl+Shift+N".
    std::string text() const;
    // GTK's form, for gtk_accelerator_parse: "<Control><Shift>n".
    std::string gtk() const;
    // The dbusmenu "shortcut" form: the modifiers, then the key.
    std::vector<std::string> dbusmenu() const;
    bool operator==(const Accelerator&) const = default;
};

// One key at the end, modifiers before it, joined with "+", case-insensitive. CmdOrCtrl and
// CommandOrControl are Ctrl here; Cmd, Command, Super and Meta are the Super key.
[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text);

class Menu;

struct Item {
    std::string id;
    ItemKind kind = ItemKind::Normal;
    std::string text;
    std::optional<Accelerator> accelerator;
    bool enabled = true;
    bool checked = false;
    uint32_t icon = 0;                           // an image handle, 0 for none
    std::shared_ptr<const PageImage> icon_image; // what the handle named when it was set
    std::shared_ptr<Menu> submenu;               // for ItemKind::Submenu only
    std::weak_ptr<Menu> parent;
    // What the shell itself does on a click, beyond telling the page ("copy", "minimize"); "" for nothing.
    std::string role;
    uint32_t handle = 0; // the page's handle of it, once it has one
};

class Menu : public std::enable_shared_from_this<Menu> {
public:
    const std::vector<std::shared_ptr<Item>>& items() const { return m_items; }
    // 1 for a menu of its own, one more for each submenu item above it.
    int depth() const;
    // 1 for a menu without submenus, one more for each level below it.
    int height() const;

    // `item` goes before the item at `position` (the end when it equals the size). Fails, changing
    // nothing, past the end, past the item cap, or when the item's submenus would nest too deep.
    [[nodiscard]] Result<> insert(size_t position, std::shared_ptr<Item> item);
    // Takes the item out; false when it is not in this menu.
    bool remove(const std::shared_ptr<Item>& item);
    [[nodiscard]] Result<std::shared_ptr<Item>> remove_at(size_t position);
    // The first item with `id`, this menu first, then its submenus in order.
    std::shared_ptr<Item> find(std::string_view id) const;
    // Calls `fn` for every item, submenus' items included, parents before their children.
    void for_each(const std::function<void(const std::shared_ptr<Item>&)>& fn) const;

    // Who draws the menu hears of every change in it or in its submenus, until unobserved.
    uint64_t observe(std::function<void()> fn);
    void unobserve(uint64_t id);
    // Tells the observers of this menu and of every menu above it.
    void changed() const;
    // The menu at the top: this one, or the one its submenu items lead up to.
    std::shared_ptr<const Menu> root() const;

    // The submenu item this menu is the submenu of, if any.
    std::weak_ptr<Item> holder;
    uint32_t handle = 0; // the page's handle of it, once it has one
    // What a click on one of its own items does; set by whoever made the menu.
    std::function<void(const std::shared_ptr<Item>&)> on_activate;

private:
    std::vector<std::shared_ptr<Item>> m_items;
    std::vector<std::pair<uint64_t, std::function<void()>>> m_observers;
    uint64_t m_last_observer = 0;
};

// Reads one item as pages describe it: {id?, text, kind?, accelerator?, enabled?, checked?, icon?,
// items?}. `where` names it in errors ("item", "items[2]"); `depth` is the depth of the menu it goes
// into. Submenus (kind "submenu", or any item with `items`) are read with their items. An icon handle
// is checked with `icon_ok` (which gives the error to report).
using IconCheck = std::function<Result<>(uint32_t handle, const std::string& where)>;
[[nodiscard]] Result<std::shared_ptr<Item>>
parse_item(const nlohmann::json& described, const std::string& where, int depth, const IconCheck& icon_ok);
// Reads a list of items into `menu`, in order; on an error the menu is left as it was.
[[nodiscard]] Result<> parse_items(Menu& menu, const nlohmann::json& items, const std::string& where,
                                   const IconCheck& icon_ok);

} // namespace quorvane::shell::menus
