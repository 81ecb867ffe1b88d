// The tray icons pages make: each is an icon of its own on the desktop (its own StatusNotifierItem and
// bus name, or XEmbed icon), with a page's menu, and belongs to the document that made it. A page may
// also reach the shell's own icon ("main") to show its own tooltip and image over the shell's; when the
// document goes, the shell's come back.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "webview_shell/gtk/menus/menu_render.h"
#include "webview_shell/gtk/tray/tray_icon.h"
#include "webview_shell/page_documents.h"
#include "webview_shell/page_events.h"
#include "webview_shell/page_menus.h"

namespace quorvane::shell::gtk {
namespace {

using nlohmann::json;

// A reference to the shell's own icon is added under this same limit, so it takes one of the eight
// places.
constexpr std::size_t kMaxTrayIconsPerDocument = 8;
constexpr std::size_t kMaxTrayTextBytes = 1024;
constexpr std::size_t kMaxTrayIdBytes = 128;
// Reserved: "new" and "remove_by_id" refuse this id, and "get_by_id" resolves it to the shell's
// icon.
constexpr std::string_view kMainId = "main";

// Hosts take an item's image as PNG bytes, drawn at menu size.
std::vector<guint8> menu_icon_png(std::shared_ptr<const PageImage> image) {
    glib::RefPtr<GdkPixbuf> full = page_image_pixbuf(std::move(image));
    g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(full.get(), 16, 16, GDK_INTERP_BILINEAR);
    gchar* buffer = nullptr;
    gsize size = 0;
    // If scaling or encoding fails the result is empty, which DbusMenuServer treats as no icon, so
    // the entry is still listed without its picture.
    if (!scaled || !gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "png", nullptr, nullptr))
        return {};
    // The encoded data is GLib memory that must go back through g_free, so it is copied into the
    // vector first.
    std::vector<guint8> png(buffer, buffer + size);
    g_free(buffer);
    return png;
}

// Turns the page's menu model into the nodes that DbusMenuServer publishes, going into submenus by
// recursion. An item's handle in decimal becomes the key that comes back with a click: handle 42
// travels as "42", and PageMenuSource::chosen looks for that text.
std::vector<DbusMenuNode> menu_nodes(const menus::Menu& menu) {
    std::vector<DbusMenuNode> nodes;
    for (const auto& item : menu.items()) {
        DbusMenuNode node;
        node.key = std::to_string(item->handle);
        node.label = item->text;
        node.separator = item->kind == menus::ItemKind::Separator;
        node.enabled = item->enabled;
        node.check = item->kind == menus::ItemKind::Check;
        node.checked = item->checked;
        if (item->accelerator)
            node.shortcut = item->accelerator->dbusmenu();
        if (item->icon_image)
            node.icon_png = menu_icon_png(item->icon_image);
        if (item->submenu) {
            // Set apart from the children, so that an empty submenu still counts as one and a
            // click on it chooses nothing.
            node.submenu = true;
            node.children = menu_nodes(*item->submenu);
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// A page's menu in a tray icon: hosts read its layout again whenever it changes.
class PageMenuSource final : public TrayMenuSource {
public:
    // The observer holds the icon as a bare pointer, so this source must not outlive the icon it
    // was made for.
    PageMenuSource(std::shared_ptr<menus::Menu> menu, GtkTrayIcon* icon) : m_menu(std::move(menu)) {
        m_observer = m_menu->observe([icon] { icon->menu_changed(); });
    }
    // The menu model is shared and may live on, so the observer has to be removed or a later
    // change would call into an icon that is gone. The popup is destroyed outright, because
    // dropping our reference would not be enough if something else still held the widget.
    ~PageMenuSource() override {
        m_menu->unobserve(m_observer);
        if (m_popup)
            gtk_widget_destroy(m_popup.get());
    }
    std::vector<DbusMenuNode> nodes() override { return menu_nodes(*m_menu); }
    // Builds the GTK menu anew on each call, so it shows the model as it is at that moment. The
    // returned pointer is borrowed: the next call, or the end of this source, destroys the widget
    // behind it.
    GtkMenu* popup_menu() override {
        if (m_popup)
            gtk_widget_destroy(m_popup.get());
        // gtk_menu_new returns a floating reference; sinking it makes m_popup an owner.
        m_popup = glib::RefPtr<GtkWidget>::sink(gtk_menu_new());
        fill_menu_shell(GTK_MENU_SHELL(m_popup.get()), *m_menu, nullptr);
        return GTK_MENU(m_popup.get());
    }
    // The item is looked up again by its key, since the menu may have changed after the host read
    // it. A key that matches nothing is ignored.
    void chosen(std::string_view key) override {
        std::shared_ptr<menus::Item> chosen;
        m_menu->for_each([&](const std::shared_ptr<menus::Item>& item) {
            if (!chosen && std::to_string(item->handle) == key)
                chosen = item;
        });
        if (chosen)
            activate_later(chosen);
    }

private:
    std::shared_ptr<menus::Menu> m_menu;
    uint64_t m_observer = 0;
    glib::RefPtr<GtkWidget> m_popup;
};

// A tray icon as a page holds it: one of its own, or the shell's own icon reached by its id.
class PageTrayIcon final : public PageResource {
public:
    static constexpr std::string_view kKind = "tray icon";
    std::string_view kind() const override { return kKind; }

    // The icon follows later through own(), because its event handlers need the handle that is
    // issued only once this object has been added to the document. icon() must not be called
    // before that.
    PageTrayIcon(std::string id, std::shared_ptr<PageIconIds> ids)
        : m_id(std::move(id)), m_ids(std::move(ids)) {}
    // The shell's icon is borrowed: the destructor undoes the page's changes to it but does not
    // delete it.
    explicit PageTrayIcon(GtkTrayIcon* main) : m_id(kMainId), m_main(main) {}
    // On the shell's icon only what was changed through this object is put back, so a page that
    // set just the tooltip leaves the image alone.
    ~PageTrayIcon() override {
        if (m_main) {
            if (m_changed_tooltip)
                m_main->set_page_tooltip(std::nullopt);
            if (m_changed_image)
                m_main->set_image({});
            return;
        }
        // The icon goes before its id is given up, so that no new icon can take the id while the
        // old one still exists.
        m_icon.reset();
        m_ids->erase(m_id);
    }

    const std::string& id() const { return m_id; }
    bool is_main() const { return m_main != nullptr; }
    GtkTrayIcon& icon() { return m_main ? *m_main : *m_icon; }
    void own(std::unique_ptr<GtkTrayIcon> icon) { m_icon = std::move(icon); }
    void changed_tooltip() { m_changed_tooltip = true; }
    void changed_image() { m_changed_image = true; }
    uint32_t handle = 0;

private:
    std::string m_id;
    std::shared_ptr<PageIconIds> m_ids;
    GtkTrayIcon* m_main = nullptr;
    std::unique_ptr<GtkTrayIcon> m_icon;
    bool m_changed_tooltip = false, m_changed_image = false;
};

// The limit counts bytes, not characters: 1024 bytes hold only 512 letters of two bytes each. NUL
// is refused because it would cut the text short wherever it is passed on as a C string.
Result<std::string> tray_text_arg(const json& args, std::string_view name) {
    std::string text = TRY(string_arg(args, name));
    if (text.size() > kMaxTrayTextBytes)
        return make_error("invalid argument '" + std::string(name) + "': expected at most " +
                          std::to_string(kMaxTrayTextBytes) + " bytes");
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
        text.find('\0') != std::string::npos)
        return make_error("invalid argument '" + std::string(name) +
                          "': expected text without NUL characters");
    return text;
}

Result<std::string> tray_id_arg(const json& args) {
    std::string id = TRY(string_arg(args, "id"));
    if (id.empty() || id.size() > kMaxTrayIdBytes)
        return make_error("invalid argument 'id': expected from 1 to " + std::to_string(kMaxTrayIdBytes) +
                          " bytes");
    return id;
}

// The image an image handle names, as a pixbuf; null for none.
Result<glib::RefPtr<GdkPixbuf>> image_arg(App& app, const Invocation& call, std::string_view name) {
    // A missing argument and an explicit null are different things: the first is an error, the
    // second asks for no image.
    if (!call.args.contains(name))
        return make_error("missing required argument '" + std::string(name) + "'");
    if (call.args.at(name).is_null())
        return glib::RefPtr<GdkPixbuf>();
    // A copy: the icon keeps its look after the page has closed the image.
    glib::RefPtr<GdkPixbuf> shared = page_image_pixbuf(TRY(handle_arg<PageImage>(app, call, name)));
    // gdk_pixbuf_copy returns a reference that is already ours, so it is adopted; taking another
    // would leak the copy.
    return glib::RefPtr<GdkPixbuf>::adopt(gdk_pixbuf_copy(shared.get()));
}

// As with image_arg, null is a valid value and means no menu. The model is returned as a shared
// pointer, so it can outlive the page's handle to it.
Result<std::shared_ptr<menus::Menu>> menu_arg(App& app, const Invocation& call) {
    if (!call.args.contains("menu"))
        return make_error("missing required argument 'menu'");
    if (call.args.at("menu").is_null())
        return std::shared_ptr<menus::Menu>();
    return TRY(handle_arg<PageMenu>(app, call, "menu"))->model;
}

// The operations that use this read their argument first, so a malformed argument is reported
// ahead of this refusal.
Error not_for_main(std::string_view what) {
    return Error{"the shell's own tray icon keeps its own " + std::string(what) +
                 ": a page may change only its tooltip and icon"};
}

// The document that made the icon hears its clicks: the left and the middle button, once released.
TrayOptions page_options(std::string id, App& app, DocumentRef document, std::shared_ptr<uint32_t> handle) {
    // The handler needs the icon's handle, but the options are made before one has been issued. It
    // therefore shares a number that starts at 0 and that "new" fills in, and reads it only when a
    // click arrives.
    TrayOptions options;
    options.id = id;
    options.on_icon_event = [document, id, handle](App& app, const TrayIconEvent& event) {
        using Event = TrayIconEvent;
        if (event.kind != Event::Kind::Click || event.state != Event::ButtonState::Up)
            return;
        if (event.button != Event::Button::Left && event.button != Event::Button::Middle)
            return;
        page_events(app).deliver(document, "tray.clicked",
                                 json{{"tray", *handle},
                                      {"id", id},
                                      {"button", event.button == Event::Button::Left ? "left" : "middle"},
                                      {"x", event.x},
                                      {"y", event.y}});
    };
    (void)app;
    return options;
}

} // namespace

std::optional<CommandResult> GtkTrayFacility::invoke(App& app, Window&, const Invocation& call) {
    const std::string_view name = call.command;
    // An empty result says that the command is not one of ours, as opposed to an error, which is
    // an answer to it.
    if (!name.starts_with("tray."))
        return std::nullopt;
    // Drops the five characters of "tray.", so "tray.set_title" becomes "set_title".
    const std::string_view op = name.substr(5);
    const DocumentRef document = calling_document(call);
    PageDocuments& documents = page_documents(app);
    const json& args = call.args;

    if (op == "new") {
        // Every argument is read before anything is made.
        std::string id;
        if (has_arg(args, "id")) {
            id = TRY(tray_id_arg(args));
            // m_page_ids covers the icons of all documents, so an id taken by one page is refused
            // to another as well.
            if (id == kMainId || m_page_ids->contains(id))
                return make_error("invalid argument 'id': a tray icon with id '" + id + "' already exists");
        } else {
            // A page may have picked an id of this form itself, so the counter moves on until it
            // finds a free one: with "tray-3" taken, the icon after "tray-2" becomes "tray-4".
            do
                id = "tray-" + std::to_string(++m_last_page_icon);
            while (m_page_ids->contains(id));
        }
        std::string title = "Quorvane", tooltip;
        if (has_arg(args, "title"))
            title = TRY(tray_text_arg(args, "title"));
        if (has_arg(args, "tooltip"))
            tooltip = TRY(tray_text_arg(args, "tooltip"));
        glib::RefPtr<GdkPixbuf> image;
        if (has_arg(args, "icon"))
            image = TRY(image_arg(app, call, "icon"));
        std::shared_ptr<menus::Menu> menu;
        if (has_arg(args, "menu"))
            menu = TRY(menu_arg(app, call));
        // Left out, the flags make an icon that is visible and does not open its menu on a left
        // click.
        const bool visible = has_arg(args, "visible") ? TRY(bool_arg(args, "visible")) : true;
        const bool menu_on_left =
            has_arg(args, "show_menu_on_left_click") ? TRY(bool_arg(args, "show_menu_on_left_click")) : false;
        // Answers before a look or an icon is built; documents.add is given the same limit again
        // below.
        if (documents.count(document, PageTrayIcon::kKind) >= kMaxTrayIconsPerDocument)
            return make_error("tray icon limit reached: a document may hold " +
                              std::to_string(kMaxTrayIconsPerDocument));

        TrayIconLook look = TRY(default_look());
        look.title = title;
        look.own_connection = true;
        auto handle = std::make_shared<uint32_t>(0);
        TrayOptions options = page_options(id, app, document, handle);
        options.tooltip = tooltip;
        // The order matters from here on. Adding the resource yields the handle, the id is entered
        // in the map, the icon is built and set up, the resource takes it over, and start() comes
        // last, when menu, image and flags are in place. If adding fails, the resource's
        // destructor erases an id that is not in the map yet, which does nothing.
        auto resource = std::make_shared<PageTrayIcon>(id, m_page_ids);
        *handle = TRY(documents.add(document, resource, kMaxTrayIconsPerDocument));
        resource->handle = *handle;
        (*m_page_ids)[id] = {document, *handle};
        auto icon = std::make_unique<GtkTrayIcon>(app, std::move(options), std::move(look), nullptr);
        // Moving the unique_ptr into the resource does not move the icon itself, so this pointer
        // still holds for the start() call below.
        GtkTrayIcon* raw = icon.get();
        if (menu)
            raw->set_menu(std::make_shared<PageMenuSource>(menu, raw));
        if (image)
            raw->set_image(image);
        raw->set_menu_on_left_click(menu_on_left);
        raw->set_visible(visible);
        raw->on_menu_opened([&app, document, id, handle] {
            page_events(app).deliver(document, "tray.menu-opened", json{{"tray", *handle}, {"id", id}});
        });
        resource->own(std::move(icon));
        raw->start();
        return json(*handle);
    }
    if (op == "get_by_id") {
        const std::string id = TRY(tray_id_arg(args));
        if (id == kMainId) {
            // A document that asks again gets the handle it already has. The remembered handle may
            // have been closed in the meantime, so it is looked up first, and if it is gone a new
            // one is made and takes its place.
            if (auto held = m_main_refs.find(document);
                held != m_main_refs.end() && documents.find<PageTrayIcon>(document, held->second))
                return json(held->second);
            GtkTrayIcon* main = nullptr;
            for (const auto& icon : m_icons)
                if (icon->id() == kMainId)
                    main = icon.get();
            // The shell may have no icon of its own; the page then gets null and not an error.
            if (!main)
                return json(nullptr);
            auto resource = std::make_shared<PageTrayIcon>(main);
            resource->handle = TRY(documents.add(document, resource, kMaxTrayIconsPerDocument));
            m_main_refs[document] = resource->handle;
            return json(resource->handle);
        }
        // Only the document's own icons: another document's are not its business.
        auto found = m_page_ids->find(id);
        // An icon of another document gets the same answer as an id that does not exist.
        if (found == m_page_ids->end() || found->second.first != document)
            return json(nullptr);
        return json(found->second.second);
    }
    if (op == "remove_by_id") {
        const std::string id = TRY(tray_id_arg(args));
        if (id == kMainId)
            return make_error("the shell's own tray icon cannot be removed");
        auto found = m_page_ids->find(id);
        if (found == m_page_ids->end() || found->second.first != document)
            return json(false);
        // The map entry is not erased here, because ~PageTrayIcon does that when the resource
        // goes.
        TRY(documents.close(document, found->second.second));
        return json(true);
    }

    // The name is tested before the handle, so a misspelt command is answered with "not found" and
    // not with a complaint about "tray". set_show_menu_on_left_click has no test of its own and is
    // what remains at the end, so a name added to this list without a branch below would run that
    // operation.
    static constexpr std::string_view kIconOps[] = {
        "set_icon",  "set_icon_as_template", "set_menu",    "set_show_menu_on_left_click",
        "set_title", "set_temp_dir_path",    "set_tooltip", "set_visible"};
    if (std::find(std::begin(kIconOps), std::end(kIconOps), op) == std::end(kIconOps))
        return make_error(call.command + " not found");
    auto tray = TRY(handle_arg<PageTrayIcon>(app, call, "tray"));
    GtkTrayIcon& icon = tray->icon();
    if (op == "set_tooltip") {
        std::string text = TRY(tray_text_arg(args, "tooltip"));
        // The flag is what makes the destructor take the page's text off the shell's icon again;
        // without it the text would stay after the document has gone.
        if (tray->is_main()) {
            tray->changed_tooltip();
            icon.set_page_tooltip(std::move(text));
        } else {
            TRY(icon.set_tooltip(text));
        }
        return json(nullptr);
    }
    if (op == "set_icon") {
        glib::RefPtr<GdkPixbuf> image = TRY(image_arg(app, call, "icon"));
        // Noted even when the image is null, although a null image is also what the destructor
        // sends to bring back the shell's own.
        if (tray->is_main())
            tray->changed_image();
        icon.set_image(std::move(image));
        return json(nullptr);
    }
    // Template images are a macOS notion (a monochrome image the menu bar recolours); on Linux the icon
    // is drawn as given. The temporary folder is where other systems write icon files for the desktop;
    // here the icon's pixels travel over the bus and no file is written.
    if (op == "set_icon_as_template") {
        (void)TRY(bool_arg(args, "template"));
        return json(nullptr);
    }
    if (op == "set_temp_dir_path") {
        // The argument is checked although its value is dropped, so a wrong call fails here too:
        // the key must be present, and hold null or a string.
        if (!args.contains("path"))
            return make_error("missing required argument 'path'");
        if (!args.at("path").is_null())
            (void)TRY(string_arg(args, "path"));
        return json(nullptr);
    }
    if (op == "set_menu") {
        std::shared_ptr<menus::Menu> menu = TRY(menu_arg(app, call));
        if (tray->is_main())
            return std::unexpected(not_for_main("menu"));
        // A null menu leaves the icon without a source. A new source observes its own menu, and
        // the one it replaces stops observing when it is destroyed.
        icon.set_menu(menu ? std::make_shared<PageMenuSource>(menu, &icon) : nullptr);
        icon.set_menu_on_left_click(icon.menu_on_left_click());
        return json(nullptr);
    }
    if (op == "set_title") {
        std::string title = TRY(tray_text_arg(args, "title"));
        if (tray->is_main())
            return std::unexpected(not_for_main("title"));
        icon.set_title(title);
        return json(nullptr);
    }
    if (op == "set_visible") {
        const bool visible = TRY(bool_arg(args, "visible"));
        if (tray->is_main())
            return std::unexpected(not_for_main("visibility"));
        icon.set_visible(visible);
        return json(nullptr);
    }
    // set_show_menu_on_left_click
    const bool enabled = TRY(bool_arg(args, "enabled"));
    // A handle to the shell's icon is valid like any other and gets past handle_arg, so each
    // operation that is barred for it has to refuse by itself.
    if (tray->is_main())
        return std::unexpected(not_for_main("left click"));
    icon.set_menu_on_left_click(enabled);
    return json(nullptr);
}

} // namespace quorvane::shell::gtk
