#pragma once

// The menus pages make: each menu and each of its items is a handle of the document that made it, and
// goes with it. The operations are served here on any toolkit; what a menu looks like on the desktop
// (a menu bar, a popup, the role an item plays in the window) is the MenuDisplay's business.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "webview_shell/commands.h"
#include "webview_shell/menu_model.h"
#include "webview_shell/page_documents.h"

namespace quorvane::shell {

inline constexpr std::size_t kMaxMenusPerDocument = 64;
inline constexpr std::size_t kMaxMenuItemsPerDocument = 4096;

class PageMenu final : public PageResource {
public:
    static constexpr std::string_view kKind = "menu";
    explicit PageMenu(std::shared_ptr<menus::Menu> menu) : model(std::move(menu)) {}
    std::string_view kind() const override { return kKind; }
    std::shared_ptr<menus::Menu> model;
};

class PageMenuItem final : public PageResource {
public:
    static constexpr std::string_view kKind = "menu item";
    explicit PageMenuItem(std::shared_ptr<menus::Item> item) : model(std::move(item)) {}
    std::string_view kind() const override { return kKind; }
    std::shared_ptr<menus::Item> model;
};

// The desktop's side of menus.
class MenuDisplay {
public:
    virtual ~MenuDisplay() = default;
    // Shows `menu` as the menu bar of the document's window until the document goes; null takes it off.
    [[nodiscard]] virtual Result<> set_window_menu(App& app, const DocumentRef& document,
                                                   std::shared_ptr<menus::Menu> menu) = 0;
    // Pops the menu up in the document's window: at the pointer, or at `at` (window coordinates).
    [[nodiscard]] virtual Result<> popup(App& app, const DocumentRef& document,
                                         std::shared_ptr<menus::Menu> menu,
                                         std::optional<std::pair<int, int>> at) = 0;
    // Does what an item's role asks for in the document's window ("copy", "minimize", ...).
    virtual void run_role(App& app, const DocumentRef& document, std::string_view role) = 0;
};

// The roles of the default menu, which the display knows how to play.
inline constexpr std::string_view kRoles[] = {"undo",  "redo",       "cut",      "copy",
                                              "paste", "select-all", "minimize", "close"};

class MenuService {
public:
    explicit MenuService(MenuDisplay& display) : m_display(display) {}

    // Serves "menu.*"; nothing for another area's operation.
    std::optional<CommandResult> invoke(App& app, const Invocation& call);

    // A click on an item of the document's menu, from any display: a check item changes its state, the
    // item's role is played, and the document hears menu.clicked {menu, item, id, checked}.
    void activate(App& app, const DocumentRef& document, const std::shared_ptr<menus::Item>& item);

    // The item description pages get from menu.items and menu.get.
    static nlohmann::json describe(const menus::Item& item);

private:
    CommandResult dispatch(App& app, const Invocation& call, std::string_view op);
    Result<uint32_t> add_menu(App& app, const DocumentRef& document, const nlohmann::json* items);
    Result<nlohmann::json> insert(App& app, const Invocation& call, std::optional<size_t> position);
    // Gives the item and everything below it handles; on a failure none of them keeps one.
    Result<> register_item(App& app, const DocumentRef& document, const std::shared_ptr<menus::Item>& item);
    void forget_item(App& app, const DocumentRef& document, menus::Item& item);
    void hook_menu(App& app, const DocumentRef& document, menus::Menu& menu);

    MenuDisplay& m_display;
};

} // namespace quorvane::shell
