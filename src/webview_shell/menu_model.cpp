/*
 * Turns a page's JSON description into a tree of Menu and Item objects and keeps that tree within
 * its size and depth limits. parse_items hands a list to parse_items_at, which reads each entry
 * with parse_item; that in turn goes back to parse_items_at for a submenu's items. Ownership runs
 * downwards through shared pointers, while Item::parent and Menu::holder point back up weakly, so
 * the links form no ownership cycle. depth, root and changed climb those links. Editing the tree
 * tells nobody by itself: observers hear of it when changed is called.
 */
#include "webview_shell/menu_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "webview_shell/commands.h"

namespace quorvane::shell::menus {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Named keys: the page's name (lower case), GTK's key name, and the name shown back to the page.
struct NamedKey {
    std::string_view page, gtk, shown;
};
// Rows that share a GTK name must share the shown name too, because shown_key takes the first
// match. Each shown name, lowercased, is itself a page name here, so what text() returns can be
// parsed again: "Ctrl++" is shown as "Ctrl+Plus", which reads as the same key.
constexpr std::array<NamedKey, 35> kNamedKeys = {{
    {"plus", "plus", "Plus"},
    {"+", "plus", "Plus"},
    {"minus", "minus", "Minus"},
    {"space", "space", "Space"},
    {"tab", "Tab", "Tab"},
    {"enter", "Return", "Enter"},
    {"return", "Return", "Enter"},
    {"escape", "Escape", "Escape"},
    {"esc", "Escape", "Escape"},
    {"backspace", "BackSpace", "Backspace"},
    {"delete", "Delete", "Delete"},
    {"del", "Delete", "Delete"},
    {"insert", "Insert", "Insert"},
    {"home", "Home", "Home"},
    {"end", "End", "End"},
    {"pageup", "Page_Up", "PageUp"},
    {"pagedown", "Page_Down", "PageDown"},
    {"up", "Up", "Up"},
    {"down", "Down", "Down"},
    {"left", "Left", "Left"},
    {"right", "Right", "Right"},
    {",", "comma", ","},
    {".", "period", "."},
    {"/", "slash", "/"},
    {";", "semicolon", ";"},
    {"'", "apostrophe", "'"},
    {"[", "bracketleft", "["},
    {"]", "bracketright", "]"},
    {"\\", "backslash", "\\"},
    {"`", "grave", "`"},
    {"=", "equal", "="},
    {"-", "minus", "Minus"},
    {"printscreen", "Print", "PrintScreen"},
    {"capslock", "Caps_Lock", "CapsLock"},
    {"numlock", "Num_Lock", "NumLock"},
}};

// The GTK key name for `key`, or nothing when it names no key.
std::optional<std::string> gtk_key(std::string_view key) {
    // Letters and digits need no table row: their GTK name is the lowercase character, so "N" and
    // "n" both give "n".
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
        return lower(key);
    const std::string name = lower(key);
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // At most two digits get this far, so stoi can neither throw nor overflow. "f12" gives
        // "F12"; "f0", "f05" and "f25" fail the next test and then match no table row, so they
        // name no key.
        const int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24 && name[1] != '0')
            return "F" + std::to_string(n);
    }
    for (const NamedKey& named : kNamedKeys)
        if (named.page == name)
            return std::string(named.gtk);
    return std::nullopt;
}

// The reverse of gtk_key. One-character names are letters or digits and are shown in upper case;
// the rest go through the table, so "Return" comes back as "Enter".
std::string shown_key(const std::string& gtk) {
    if (gtk.size() == 1)
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(gtk[0]))));
    for (const NamedKey& named : kNamedKeys)
        if (named.gtk == gtk)
            return std::string(named.shown);
    return gtk; // F1 to F24
}

std::string in_quotes(std::string_view name) {
    return "'" + std::string(name) + "'";
}

Error invalid(const std::string& where, std::string_view expected) {
    return Error{"invalid argument " + in_quotes(where) + ": " + std::string(expected)};
}

std::string member(const std::string& where, std::string_view name) {
    return where + "." + std::string(name);
}

// The caller checks that the member is present, since at() throws when it is missing. The limit
// counts bytes of UTF-8, not characters, so a text of 300 two-byte letters exceeds a limit of 512.
Result<std::string> text_member(const nlohmann::json& described, const std::string& where,
                                std::string_view name, size_t max_bytes) {
    const auto& value = described.at(name);
    if (!value.is_string())
        return std::unexpected(invalid(member(where, name), "expected a string"));
    std::string text = value.get<std::string>();
    if (text.size() > max_bytes)
        return std::unexpected(
            invalid(member(where, name), "expected at most " + std::to_string(max_bytes) + " bytes"));
    if (text.find('\0') != std::string::npos)
        return std::unexpected(invalid(member(where, name), "expected text without NUL characters"));
    return text;
}

Result<bool> bool_member(const nlohmann::json& described, const std::string& where, std::string_view name) {
    const auto& value = described.at(name);
    if (!value.is_boolean())
        return std::unexpected(invalid(member(where, name), "expected true or false"));
    return value.get<bool>();
}

} // namespace

// Declared ahead because parse_item and parse_items_at call each other, one level of submenu per
// round.
Result<> parse_items_at(Menu& menu, const nlohmann::json& items, const std::string& where, int depth,
                        const IconCheck& icon_ok);

// Matches exactly, so "Check" is refused, unlike key and modifier names, which ignore case.
std::optional<ItemKind> parse_kind(std::string_view name) {
    if (name == "normal")
        return ItemKind::Normal;
    if (name == "check")
        return ItemKind::Check;
    if (name == "separator")
        return ItemKind::Separator;
    if (name == "submenu")
        return ItemKind::Submenu;
    return std::nullopt;
}

std::string_view kind_name(ItemKind kind) {
    switch (kind) {
    case ItemKind::Normal:
        return "normal";
    case ItemKind::Check:
        return "check";
    case ItemKind::Separator:
        return "separator";
    case ItemKind::Submenu:
        return "submenu";
    }
    // Reached only for a value outside the enumerators; a new kind needs its own case above, or
    // pages would be told "normal".
    return "normal";
}

// The modifier order is fixed whatever order the page used: "shift+ctrl+n" is given back as
// "Ctrl+Shift+N".
std::string Accelerator::text() const {
    std::string out;
    if (ctrl)
        out += "Ctrl+";
    if (alt)
        out += "Alt+";
    if (shift)
        out += "Shift+";
    if (super)
        out += "Super+";
    return out + shown_key(key);
}

std::string Accelerator::gtk() const {
    std::string out;
    if (ctrl)
        out += "<Control>";
    if (alt)
        out += "<Alt>";
    if (shift)
        out += "<Shift>";
    if (super)
        out += "<Super>";
    // The key is already stored under its GTK name, so it is appended unchanged.
    return out + key;
}

std::vector<std::string> Accelerator::dbusmenu() const {
    std::vector<std::string> out;
    if (ctrl)
        out.emplace_back("Control");
    if (alt)
        out.emplace_back("Alt");
    if (shift)
        out.emplace_back("Shift");
    if (super)
        out.emplace_back("Super");
    out.push_back(key);
    return out;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
    // Errors quote at most 64 bytes of the input, so an overlong text does not make an overlong
    // message.
    const std::string shown(text.substr(0, 64));
    auto bad = [&](std::string_view why) {
        return make_error("invalid argument 'accelerator': " + std::string(why) + " in \"" + shown + "\"");
    };
    if (text.empty())
        return make_error("invalid argument 'accelerator': expected a key such as \"Ctrl+Shift+N\"");
    if (text.size() > 64)
        return bad("too long");
    // Split on "+"; a "+" as the key itself comes last, after its own "+" ("Ctrl++").
    std::vector<std::string> parts;
    std::string_view rest = text;
    std::string plus_key;
    // "Ctrl++" becomes the key "+" with "Ctrl" left to split, and "+" alone leaves nothing.
    // "Ctrl+" is not caught here: it splits into "Ctrl" and an empty part, which is reported below
    // as a missing key.
    if (rest == "+" || rest.ends_with("++")) {
        plus_key = "+";
        rest.remove_suffix(rest == "+" ? 1 : 2);
    }
    // Skipped when the whole text was the plus key; splitting the empty remainder would add an
    // empty part that reads as an empty modifier.
    if (!rest.empty() || plus_key.empty()) {
        size_t start = 0;
        while (true) {
            const size_t plus = rest.find('+', start);
            parts.emplace_back(rest.substr(start, plus == std::string_view::npos ? rest.npos : plus - start));
            if (plus == std::string_view::npos)
                break;
            start = plus + 1;
        }
    }
    if (!plus_key.empty())
        parts.push_back(plus_key);
    Accelerator out;
    // Every part but the last must be a modifier. For "Ctrl+Shift+N" the loop sees "Ctrl" and
    // "Shift"; for "F5" it does not run.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name = lower(parts[i]);
        bool* flag = nullptr;
        if (name == "ctrl" || name == "control" || name == "cmdorctrl" || name == "commandorcontrol")
            flag = &out.ctrl;
        else if (name == "shift")
            flag = &out.shift;
        else if (name == "alt" || name == "option" || name == "altgr")
            flag = &out.alt;
        else if (name == "super" || name == "meta" || name == "cmd" || name == "command")
            flag = &out.super;
        // An empty name comes from a doubled "+" in the middle: "Ctrl++N" splits into "Ctrl", ""
        // and "N".
        if (!flag)
            return bad(name.empty() ? "an empty modifier" : "an unknown modifier \"" + parts[i] + "\"");
        // Aliases share one flag, so "Ctrl+Control+N" counts as a repeat as well.
        if (*flag)
            return bad("a modifier given twice");
        *flag = true;
    }
    const std::string& key = parts.back();
    if (key.empty())
        return bad("no key after the modifiers");
    auto gtk = gtk_key(key);
    if (!gtk) {
        const std::string name = lower(key);
        // Only the wording of the error depends on this list: "Ctrl+Shift" ends in a modifier, so
        // it is reported as lacking a key instead of having an unknown one.
        for (std::string_view modifier : {"ctrl", "control", "cmdorctrl", "commandorcontrol", "shift", "alt",
                                          "option", "super", "meta", "cmd", "command"})
            if (name == modifier)
                return bad("no key after the modifiers");
        return bad("an unknown key \"" + key + "\"");
    }
    out.key = *gtk;
    return out;
}

// Climbs from menu to holding item to that item's parent menu, and stops where either link is
// empty. A submenu whose item is in no menu yet therefore has depth 1. The menu must be owned by a
// shared_ptr, or shared_from_this throws.
int Menu::depth() const {
    int depth = 1;
    std::shared_ptr<const Menu> current = shared_from_this();
    while (auto holder = current->holder.lock()) {
        auto parent = holder->parent.lock();
        if (!parent)
            break;
        ++depth;
        current = parent;
    }
    return depth;
}

uint64_t Menu::observe(std::function<void()> fn) {
    // Ids start at 1 and count up without reuse, so removing an observer never makes an old id
    // name a newer one.
    m_observers.emplace_back(++m_last_observer, std::move(fn));
    return m_last_observer;
}

void Menu::unobserve(uint64_t id) {
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

void Menu::changed() const {
    std::shared_ptr<const Menu> current = shared_from_this();
    while (current) {
        // A copy: an observer may stop observing while it is told.
        auto observers = current->m_observers;
        // Because the copy is walked, an observer that an earlier one removes is still called in
        // this round.
        for (const auto& [id, fn] : observers)
            fn();
        // The link upwards is read after the observers have run, so the climb follows the tree as
        // they left it.
        auto holder = current->holder.lock();
        current = holder ? holder->parent.lock() : nullptr;
    }
}

std::shared_ptr<const Menu> Menu::root() const {
    std::shared_ptr<const Menu> current = shared_from_this();
    while (true) {
        auto holder = current->holder.lock();
        auto parent = holder ? holder->parent.lock() : nullptr;
        if (!parent)
            return current;
        current = parent;
    }
}

// Recurses through the submenus and keeps the tallest: submenus of heights 1 and 3 give 4.
int Menu::height() const {
    int below = 0;
    for (const auto& item : m_items)
        if (item->submenu)
            below = std::max(below, item->submenu->height());
    return 1 + below;
}

// All checks come before the first change, which is what leaves the menu and the item untouched on
// failure.
Result<> Menu::insert(size_t position, std::shared_ptr<Item> item) {
    if (position > m_items.size())
        return make_error("invalid argument 'position': expected a position from 0 to " +
                          std::to_string(m_items.size()));
    if (m_items.size() >= kMaxItems)
        return make_error("menu item limit reached: a menu may hold " + std::to_string(kMaxItems));
    // With this menu at depth 6, a submenu of height 2 reaches level 8 and fits; one of height 3
    // would reach level 9 and is refused.
    if (item->submenu && depth() + item->submenu->height() > kMaxDepth)
        return make_error("invalid argument 'item': menus nest at most " + std::to_string(kMaxDepth) +
                          " deep");
    // Both upward links are set here, since depth, root and changed can climb out of the submenu
    // only through its holder and that item's parent.
    item->parent = weak_from_this();
    if (item->submenu)
        item->submenu->holder = item;
    m_items.insert(m_items.begin() + static_cast<ptrdiff_t>(position), std::move(item));
    return {};
}

// Compares pointers, not ids, and looks only at this menu's own items. Clearing the parent cuts
// the item's submenu off from this tree, while the submenu keeps its holder and so can move with
// the item.
bool Menu::remove(const std::shared_ptr<Item>& item) {
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end())
        return false;
    (*it)->parent.reset();
    m_items.erase(it);
    return true;
}

Result<std::shared_ptr<Item>> Menu::remove_at(size_t position) {
    // The empty menu has its own message because size() - 1 would wrap around there.
    if (position >= m_items.size())
        return make_error(m_items.empty() ? "invalid argument 'position': the menu is empty"
                                          : "invalid argument 'position': expected a position from 0 to " +
                                                std::to_string(m_items.size() - 1));
    // This copy keeps the item alive once erase drops the menu's reference.
    std::shared_ptr<Item> item = m_items[position];
    item->parent.reset();
    m_items.erase(m_items.begin() + static_cast<ptrdiff_t>(position));
    return item;
}

std::shared_ptr<Item> Menu::find(std::string_view id) const {
    // This whole level is searched before any submenu, so an item here wins over one with the same
    // id inside an earlier submenu. Items without an id never match, even when an empty id is
    // asked for.
    for (const auto& item : m_items)
        if (!item->id.empty() && item->id == id)
            return item;
    for (const auto& item : m_items)
        if (item->submenu)
            if (auto found = item->submenu->find(id))
                return found;
    return nullptr;
}

// Walks the live vectors, so `fn` must not add or remove items in the menus being visited: that
// would invalidate the iterators.
void Menu::for_each(const std::function<void(const std::shared_ptr<Item>&)>& fn) const {
    for (const auto& item : m_items) {
        fn(item);
        if (item->submenu)
            item->submenu->for_each(fn);
    }
}

Result<std::shared_ptr<Item>> parse_item(const nlohmann::json& described, const std::string& where, int depth,
                                         const IconCheck& icon_ok) {
    if (!described.is_object())
        return std::unexpected(invalid(where, "expected an object such as {\"text\": \"Open\"}"));
    auto item = std::make_shared<Item>();
    const bool has_items = described.contains("items");
    // Without a kind, the presence of `items` makes a submenu. An explicit kind wins, so "normal"
    // together with `items` is an error, while "submenu" without `items` gives an empty submenu.
    if (described.contains("kind")) {
        const auto& kind = described.at("kind");
        auto parsed = kind.is_string() ? parse_kind(kind.get<std::string>()) : std::nullopt;
        if (!parsed)
            return std::unexpected(invalid(member(where, "kind"),
                                           "expected \"normal\", \"check\", \"separator\" or \"submenu\""));
        item->kind = *parsed;
    } else if (has_items) {
        item->kind = ItemKind::Submenu;
    }
    if (has_items && item->kind != ItemKind::Submenu)
        return std::unexpected(invalid(member(where, "items"), "only a submenu has items"));
    if (described.contains("id"))
        item->id = TRY(text_member(described, where, "id", kMaxIdBytes));
    if (described.contains("text"))
        item->text = TRY(text_member(described, where, "text", kMaxTextBytes));
    else if (item->kind != ItemKind::Separator)
        return make_error("missing required argument " + in_quotes(member(where, "text")));
    if (described.contains("accelerator") && !described.at("accelerator").is_null()) {
        const auto& value = described.at("accelerator");
        if (!value.is_string())
            return std::unexpected(invalid(member(where, "accelerator"), "expected a string or null"));
        auto parsed = parse_accelerator(value.get<std::string>());
        if (!parsed) {
            std::string message = parsed.error().message;
            // Every error from parse_accelerator names 'accelerator', quotes included, ahead of
            // any page text, so the first match is the argument name; 13 is its length. It is
            // swapped for the full path, such as 'items[2].accelerator'.
            message.replace(message.find("'accelerator'"), 13, in_quotes(member(where, "accelerator")));
            return make_error(std::move(message));
        }
        item->accelerator = *parsed;
    }
    if (described.contains("enabled"))
        item->enabled = TRY(bool_member(described, where, "enabled"));
    if (described.contains("checked")) {
        item->checked = TRY(bool_member(described, where, "checked"));
        // Even `checked: false` is refused on other kinds.
        if (item->kind != ItemKind::Check)
            return std::unexpected(
                invalid(member(where, "checked"), "only a check item has a checked state"));
    }
    if (described.contains("icon") && !described.at("icon").is_null()) {
        auto handle = u32_arg(described, "icon");
        // Zero is refused because Item::icon uses it for "no icon"; a page leaves the icon out or
        // passes null instead.
        if (!handle || *handle == 0)
            return std::unexpected(invalid(member(where, "icon"), "expected an image handle"));
        item->icon = *handle;
        // An empty `icon_ok` skips the check, and the handle is stored as given.
        if (icon_ok)
            TRY(icon_ok(item->icon, member(where, "icon")));
    }
    if (item->kind == ItemKind::Submenu) {
        // `depth` is the level of the menu the item goes into, so a submenu item may sit at level
        // 7 but not at level 8. The level is passed down because the submenu being built is not
        // attached yet and its own depth() would start from 1.
        if (depth + 1 > kMaxDepth)
            return std::unexpected(
                invalid(where, "menus nest at most " + std::to_string(kMaxDepth) + " deep"));
        item->submenu = std::make_shared<Menu>();
        item->submenu->holder = item;
        if (has_items)
            TRY(parse_items_at(*item->submenu, described.at("items"), member(where, "items"), depth + 1,
                               icon_ok));
    }
    return item;
}

Result<> parse_items(Menu& menu, const nlohmann::json& items, const std::string& where,
                     const IconCheck& icon_ok) {
    return parse_items_at(menu, items, where, menu.depth(), icon_ok);
}

Result<> parse_items_at(Menu& menu, const nlohmann::json& items, const std::string& where, int depth,
                        const IconCheck& icon_ok) {
    if (!items.is_array())
        return std::unexpected(invalid(where, "expected an array of items"));
    // Items already present count too: 250 held and 7 described make 257, over the limit of 256.
    // Checking first also avoids parsing a list that cannot fit.
    if (menu.items().size() + items.size() > kMaxItems)
        return make_error("menu item limit reached: a menu may hold " + std::to_string(kMaxItems));
    // Everything is parsed before anything is inserted, so an error in the last item leaves the
    // menu unchanged. The inserts below repeat limits already checked: each goes at the end,
    // within the item cap and the depth that parse_item enforced.
    std::vector<std::shared_ptr<Item>> parsed;
    for (size_t i = 0; i < items.size(); ++i)
        parsed.push_back(TRY(parse_item(items[i], where + "[" + std::to_string(i) + "]", depth, icon_ok)));
    for (auto& item : parsed)
        TRY(menu.insert(menu.items().size(), std::move(item)));
    return {};
}

} // namespace quorvane::shell::menus
