#include "webview_shell/page_menus.h"

#include <algorithm>
#include <utility>

#include "webview_shell/page_events.h"

namespace quorvane::shell {
namespace {

using nlohmann::json;

// A mail app window's usual menus: editing wired to the page's own editing commands, and the window.
// The ids are the roles the display plays for them.
const json& default_menu_items() {
    static const json items = json::parse(R"([
        {"text": "Edit", "id": "edit", "items": [
            {"id": "undo", "text": "Undo", "accelerator": "Ctrl+Z"},
            {"id": "redo", "text": "Redo", "accelerator": "Ctrl+Shift+Z"},
            {"kind": "separator"},
            {"id": "cut", "text": "Cut", "accelerator": "Ctrl+X"},
            {"id": "copy", "text": "Copy", "accelerator": "Ctrl+C"},
            {"id": "paste", "text": "Paste", "accelerator": "Ctrl+V"},
            {"kind": "separator"},
            {"id": "select-all", "text": "Select All", "accelerator": "Ctrl+A"}]},
        {"text": "Window", "id": "window", "items": [
            {"id": "minimize", "text": "Minimise", "accelerator": "Ctrl+M"},
            {"id": "close", "text": "Close", "accelerator": "Ctrl+W"}]}
    ])");
    return items;
}

Result<std::string> text_arg(const json& args, std::string_view name) {
    std::string text = TRY(string_arg(args, name));
    if (text.size() > menus::kMaxTextBytes)
        return make_error("invalid argument '" + std::string(name) + "': expected at most " +
                          std::to_string(menus::kMaxTextBytes) + " bytes");
    if (text.find('\0') != std::string::npos)
        return make_error("invalid argument '" + std::string(name) +
                          "': expected text without NUL characters");
    return text;
}

Result<std::optional<menus::Accelerator>> accelerator_arg(const json& args) {
    if (!args.contains("accelerator"))
        return make_error("missing required argument 'accelerator'");
    if (args.at("accelerator").is_null())
        return std::optional<menus::Accelerator>();
    const std::string text = TRY(string_arg(args, "accelerator"));
    return std::optional<menus::Accelerator>(TRY(menus::parse_accelerator(text)));
}

// An optional image handle: 0 for none (null).
Result<uint32_t> icon_arg(const json& args) {
    if (!args.contains("icon"))
        return make_error("missing required argument 'icon'");
    if (args.at("icon").is_null())
        return 0u;
    const uint32_t handle = TRY(u32_arg(args, "icon"));
    if (handle == 0)
        return make_error("invalid argument 'icon': expected an image handle or null");
    return handle;
}

Result<> image_exists(App& app, const DocumentRef& document, uint32_t handle) {
    TRY(page_documents(app).find<PageImage>(document, handle));
    return {};
}

} // namespace

json MenuService::describe(const menus::Item& item) {
    return json{
        {"item", item.handle},
        {"id", item.id},
        {"kind", menus::kind_name(item.kind)},
        {"text", item.text},
        {"accelerator", item.accelerator ? json(item.accelerator->text()) : json(nullptr)},
        {"enabled", item.enabled},
        {"checked", item.checked},
        {"icon", item.icon ? json(item.icon) : json(nullptr)},
        {"submenu", item.submenu ? json(item.submenu->handle) : json(nullptr)},
    };
}

std::optional<CommandResult> MenuService::invoke(App& app, const Invocation& call) {
    const std::string_view name = call.command;
    if (!name.starts_with("menu."))
        return std::nullopt;
    return dispatch(app, call, name.substr(5));
}

void MenuService::hook_menu(App& app, const DocumentRef& document, menus::Menu& menu) {
    menu.on_activate = [this, &app, document](const std::shared_ptr<menus::Item>& item) {
        activate(app, document, item);
    };
}

Result<> MenuService::register_item(App& app, const DocumentRef& document,
                                    const std::shared_ptr<menus::Item>& item) {
    PageDocuments& documents = page_documents(app);
    auto added = [&]() -> Result<> {
        if (item->icon)
            item->icon_image = TRY(documents.find<PageImage>(document, item->icon));
        item->handle =
            TRY(documents.add(document, std::make_shared<PageMenuItem>(item), kMaxMenuItemsPerDocument));
        if (item->submenu) {
            item->submenu->handle =
                TRY(documents.add(document, std::make_shared<PageMenu>(item->submenu), kMaxMenusPerDocument));
            hook_menu(app, document, *item->submenu);
            for (const auto& child : item->submenu->items())
                TRY(register_item(app, document, child));
        }
        return {};
    }();
    if (!added)
        forget_item(app, document, *item);
    return added;
}

void MenuService::forget_item(App& app, const DocumentRef& document, menus::Item& item) {
    PageDocuments& documents = page_documents(app);
    if (item.submenu) {
        for (const auto& child : item.submenu->items())
            forget_item(app, document, *child);
        if (item.submenu->handle)
            (void)documents.close(document, std::exchange(item.submenu->handle, 0));
    }
    // The resource holds the item; the item itself lives on in whatever still holds it.
    if (item.handle)
        (void)documents.close(document, std::exchange(item.handle, 0));
}

Result<uint32_t> MenuService::add_menu(App& app, const DocumentRef& document, const json* items) {
    auto menu = std::make_shared<menus::Menu>();
    const menus::IconCheck icons = [&](uint32_t handle, const std::string&) {
        return image_exists(app, document, handle);
    };
    if (items)
        TRY(menus::parse_items(*menu, *items, "items", icons));
    PageDocuments& documents = page_documents(app);
    menu->handle = TRY(documents.add(document, std::make_shared<PageMenu>(menu), kMaxMenusPerDocument));
    hook_menu(app, document, *menu);
    for (const auto& item : menu->items()) {
        if (auto registered = register_item(app, document, item); !registered) {
            for (const auto& done : menu->items())
                forget_item(app, document, *done);
            (void)documents.close(document, menu->handle);
            return std::unexpected(registered.error());
        }
    }
    return menu->handle;
}

Result<json> MenuService::insert(App& app, const Invocation& call, std::optional<size_t> position) {
    const DocumentRef document = calling_document(call);
    auto menu = TRY(handle_arg<PageMenu>(app, call, "menu"))->model;
    if (!call.args.contains("item"))
        return make_error("missing required argument 'item'");
    size_t at = 0;
    if (position)
        at = *position;
    else if (call.command == "menu.append")
        at = menu->items().size();
    const menus::IconCheck icons = [&](uint32_t handle, const std::string&) {
        return image_exists(app, document, handle);
    };
    auto item = TRY(menus::parse_item(call.args.at("item"), "item", menu->depth(), icons));
    TRY(menu->insert(at, item));
    if (auto registered = register_item(app, document, item); !registered) {
        menu->remove(item);
        return std::unexpected(registered.error());
    }
    menu->changed();
    return json(item->handle);
}

CommandResult MenuService::dispatch(App& app, const Invocation& call, std::string_view op) {
    const DocumentRef document = calling_document(call);
    const json& args = call.args;
    if (op == "new") {
        const json* items =
            args.contains("items") && !args.at("items").is_null() ? &args.at("items") : nullptr;
        return json(TRY(add_menu(app, document, items)));
    }
    if (op == "create_default") {
        const uint32_t handle = TRY(add_menu(app, document, &default_menu_items()));
        auto menu = TRY(page_documents(app).find<PageMenu>(document, handle))->model;
        menu->for_each([](const std::shared_ptr<menus::Item>& item) {
            if (std::find(std::begin(kRoles), std::end(kRoles), item->id) != std::end(kRoles))
                item->role = item->id;
        });
        return json(handle);
    }
    if (op == "items") {
        auto menu = TRY(handle_arg<PageMenu>(app, call, "menu"))->model;
        json out = json::array();
        for (const auto& item : menu->items())
            out.push_back(describe(*item));
        return out;
    }
    if (op == "get") {
        auto menu = TRY(handle_arg<PageMenu>(app, call, "menu"))->model;
        const std::string id = TRY(string_arg(args, "id"));
        auto item = menu->find(id);
        return item ? describe(*item) : json(nullptr);
    }
    if (op == "append" || op == "prepend")
        return insert(app, call, op == "prepend" ? std::optional<size_t>(0) : std::nullopt);
    if (op == "insert") {
        // The position is read before the item, so its error names it whatever the item holds.
        const uint32_t position = TRY(u32_arg(args, "position"));
        return insert(app, call, position);
    }
    if (op == "remove") {
        auto menu = TRY(handle_arg<PageMenu>(app, call, "menu"))->model;
        auto item = TRY(handle_arg<PageMenuItem>(app, call, "item"))->model;
        if (item->parent.lock() != menu)
            return make_error("invalid argument 'item': the item is not in this menu");
        menu->remove(item);
        forget_item(app, document, *item);
        menu->changed();
        return json(nullptr);
    }
    if (op == "remove_at") {
        auto menu = TRY(handle_arg<PageMenu>(app, call, "menu"))->model;
        const uint32_t position = TRY(u32_arg(args, "position"));
        auto item = TRY(menu->remove_at(position));
        forget_item(app, document, *item);
        menu->changed();
        return json(nullptr);
    }
    if (op == "popup") {
        auto menu = TRY(handle_arg<PageMenu>(app, call, "menu"))->model;
        std::optional<std::pair<int, int>> at;
        if (has_arg(args, "x") || has_arg(args, "y"))
            at = std::pair<int, int>(TRY(i32_arg(args, "x")), TRY(i32_arg(args, "y")));
        TRY(m_display.popup(app, document, menu, at));
        return json(nullptr);
    }
    if (op == "set_as_window_menu" || op == "set_as_app_menu") {
        if (!args.contains("menu"))
            return make_error("missing required argument 'menu'");
        std::shared_ptr<menus::Menu> menu;
        if (!args.at("menu").is_null())
            menu = TRY(handle_arg<PageMenu>(app, call, "menu"))->model;
        TRY(m_display.set_window_menu(app, document, std::move(menu)));
        return json(nullptr);
    }

    // The item's own operations.
    static constexpr std::string_view kItemOps[] = {
        "text",       "set_text",    "set_icon",   "set_accelerator",
        "is_enabled", "set_enabled", "is_checked", "set_checked"};
    if (std::find(std::begin(kItemOps), std::end(kItemOps), op) == std::end(kItemOps))
        return make_error(call.command + " not found");
    auto item = TRY(handle_arg<PageMenuItem>(app, call, "item"))->model;
    auto changed = [&] {
        if (auto parent = item->parent.lock())
            parent->changed();
        return json(nullptr);
    };
    if (op == "text")
        return json(item->text);
    if (op == "set_text") {
        item->text = TRY(text_arg(args, "text"));
        return changed();
    }
    if (op == "set_icon") {
        const uint32_t icon = TRY(icon_arg(args));
        std::shared_ptr<const PageImage> image;
        if (icon)
            image = TRY(page_documents(app).find<PageImage>(document, icon));
        item->icon = icon;
        item->icon_image = std::move(image);
        return changed();
    }
    if (op == "set_accelerator") {
        item->accelerator = TRY(accelerator_arg(args));
        return changed();
    }
    if (op == "is_enabled")
        return json(item->enabled);
    if (op == "set_enabled") {
        item->enabled = TRY(bool_arg(args, "enabled"));
        return changed();
    }
    if (op == "is_checked")
        return json(item->checked);
    if (op == "set_checked") {
        const bool checked = TRY(bool_arg(args, "checked"));
        if (item->kind != menus::ItemKind::Check)
            return make_error("invalid argument 'item': only a check item has a checked state");
        item->checked = checked;
        return changed();
    }
    return make_error(call.command + " not found");
}

void MenuService::activate(App& app, const DocumentRef& document, const std::shared_ptr<menus::Item>& item) {
    auto parent = item->parent.lock();
    // An item taken out of its menu, or one that cannot be chosen, does nothing.
    if (!parent || !item->handle || !item->enabled || item->kind == menus::ItemKind::Separator ||
        item->kind == menus::ItemKind::Submenu)
        return;
    if (item->kind == menus::ItemKind::Check) {
        item->checked = !item->checked;
        parent->changed();
    }
    if (!item->role.empty())
        m_display.run_role(app, document, item->role);
    page_events(app).deliver(
        document, "menu.clicked",
        json{{"menu", parent->handle}, {"item", item->handle}, {"id", item->id}, {"checked", item->checked}});
}

} // namespace quorvane::shell
