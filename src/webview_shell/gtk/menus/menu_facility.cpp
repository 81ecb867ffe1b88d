/*
 * Shows the menus of pages with GTK: a bar above the web view, popup menus, and the roles that act
 * on the window or on the page's text. invoke passes calls to MenuService, which is given this
 * facility as its MenuDisplay. Bars and popups are kept by document and dropped when
 * page_documents reports the document gone. Each display call first looks up the window again
 * through document_window, so a request from a page the window no longer shows cannot touch its
 * successor.
 */
#include "webview_shell/menu_facility.h"

#include <gtk/gtk.h>
#include <map>
#include <webkit2/webkit2.h>

#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/gtk/menus/menu_render.h"
#include "webview_shell/gtk/shell_internal.h"
#include "webview_shell/page_menus.h"

namespace quorvane::shell {
namespace gtk {
namespace {

// The window of a document while it shows that document.
WebWindow* document_window(App& app, const DocumentRef& document) {
    // The cast also gives null for a missing window. The serial is compared because a window can
    // go on to show another document while an old reference still names it.
    auto* window = dynamic_cast<WebWindow*>(app.get_window(document.window));
    if (!window || window->document() != document.serial)
        return nullptr;
    return window;
}

// A page's menu as the menu bar at the top of its window, above the web view, drawn again whenever the
// menu changes. Taken off when it goes.
class WindowMenuBar {
public:
    // Builds the bar, moves it to the top of the column and fills it before observing the menu, so
    // a change always finds a complete bar. The sunk reference keeps the widget valid here even if
    // the window destroys its children first.
    WindowMenuBar(WebWindow& window, std::shared_ptr<menus::Menu> menu)
        : m_menu(std::move(menu)), m_bar(glib::RefPtr<GtkWidget>::sink(gtk_menu_bar_new())),
          m_accelerators(glib::RefPtr<GtkAccelGroup>::adopt(gtk_accel_group_new())),
          m_toplevel(window.gtk_window()) {
        // GTK may destroy the window before this object goes; the pointer then becomes null and
        // the destructor skips the window.
        g_object_add_weak_pointer(G_OBJECT(m_toplevel), reinterpret_cast<gpointer*>(&m_toplevel));
        gtk_window_add_accel_group(m_toplevel, m_accelerators.get());
        GtkBox* column = window.content_column();
        gtk_box_pack_start(column, m_bar.get(), FALSE, FALSE, 0);
        gtk_box_reorder_child(column, m_bar.get(), 0);
        rebuild();
        gtk_widget_show(m_bar.get());
        m_observer = m_menu->observe([this] { schedule_rebuild(); });
    }
    // Not copyable: the observer, the idle source and the weak pointer all hold this object's
    // address.
    WindowMenuBar(const WindowMenuBar&) = delete;
    WindowMenuBar& operator=(const WindowMenuBar&) = delete;
    // Stops observing first, so that no new idle call can be scheduled, then removes the waiting
    // one, which would run on a deleted object.
    ~WindowMenuBar() {
        m_menu->unobserve(m_observer);
        if (m_idle)
            g_source_remove(m_idle);
        if (GtkWidget* parent = gtk_widget_get_parent(m_bar.get()))
            gtk_container_remove(GTK_CONTAINER(parent), m_bar.get());
        // Its items go while the accelerator group they are in is still there.
        gtk_widget_destroy(m_bar.get());
        // The weak pointer must be taken back, or GObject would later write null into freed
        // memory.
        if (m_toplevel) {
            gtk_window_remove_accel_group(m_toplevel, m_accelerators.get());
            g_object_remove_weak_pointer(G_OBJECT(m_toplevel), reinterpret_cast<gpointer*>(&m_toplevel));
        }
    }

private:
    // Changes come in bursts (a page setting up its menu), and one may come from a click on the bar
    // itself: the bar is drawn again once, from the main loop.
    void schedule_rebuild() {
        // Ten changes before the loop gets to run lead to one rebuild, which reads the menu as it
        // is by then.
        if (m_idle)
            return;
        m_idle = g_idle_add(
            [](gpointer p) -> gboolean {
                auto* self = static_cast<WindowMenuBar*>(p);
                // Cleared before rebuilding, so a change made meanwhile schedules another pass,
                // and the destructor does not try to remove a source that is ending.
                self->m_idle = 0;
                guarded("menu bar", [&] { self->rebuild(); });
                return G_SOURCE_REMOVE;
            },
            this);
    }
    void rebuild() {
        // GTK returns a new list, so destroying the children while walking it is fine; the autoptr
        // frees the list, not the widgets.
        g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(m_bar.get()));
        for (GList* child = children; child; child = child->next)
            gtk_widget_destroy(GTK_WIDGET(child->data));
        fill_menu_shell(GTK_MENU_SHELL(m_bar.get()), *m_menu, m_accelerators.get());
    }

    std::shared_ptr<menus::Menu> m_menu;
    glib::RefPtr<GtkWidget> m_bar;
    glib::RefPtr<GtkAccelGroup> m_accelerators;
    GtkWindow* m_toplevel; // weak
    uint64_t m_observer = 0;
    // Zero while no rebuild is waiting.
    guint m_idle = 0;
};

class GtkMenuFacility final : public Facility, private MenuDisplay {
public:
    GtkMenuFacility() : m_service(*this) {}

    std::string_view name() const override { return "menu"; }

    Result<> attach(App& app) override {
        page_documents(app).on_gone([this](const DocumentRef& document) {
            m_bars.erase(document);
            if (auto popup = m_popups.find(document); popup != m_popups.end()) {
                // Dropping the reference alone would not take the menu down, as GTK holds the
                // widget too.
                gtk_widget_destroy(popup->second.get());
                m_popups.erase(popup);
            }
        });
        return {};
    }

    std::optional<CommandResult> invoke(App& app, Window&, const Invocation& call) override {
        return m_service.invoke(app, call);
    }

private:
    // A null menu only takes the present bar away. Bars are kept by document, not by window, so
    // all are searched for one in the same window, including that of an earlier document. The old
    // bar is gone before the new one is built.
    Result<> set_window_menu(App& app, const DocumentRef& document,
                             std::shared_ptr<menus::Menu> menu) override {
        WebWindow* window = document_window(app, document);
        if (!window)
            return make_error("the page's window is gone");
        // A window shows one menu bar: the last one set.
        for (auto it = m_bars.begin(); it != m_bars.end();)
            it = it->first.window == document.window ? m_bars.erase(it) : std::next(it);
        if (menu)
            m_bars.emplace(document, std::make_unique<WindowMenuBar>(*window, std::move(menu)));
        return {};
    }

    // Shows the menu at a point of the web view, or at the pointer when none is given. All checks
    // come before the old popup is destroyed, so a refused call leaves that one as it was.
    Result<> popup(App& app, const DocumentRef& document, std::shared_ptr<menus::Menu> menu,
                   std::optional<std::pair<int, int>> at) override {
        WebWindow* window = document_window(app, document);
        if (!window)
            return make_error("the page's window is gone");
        if (menu->items().empty())
            return make_error("invalid argument 'menu': the menu has no items to show");
        GtkWidget* view = GTK_WIDGET(window->web_view());
        if (!gtk_widget_get_window(view))
            return make_error("the menu cannot be shown: the window is not on screen");
        if (auto old = m_popups.find(document); old != m_popups.end()) {
            gtk_widget_destroy(old->second.get());
            m_popups.erase(old);
        }
        GtkWidget* created = gtk_menu_new();
        fill_menu_shell(GTK_MENU_SHELL(created), *menu, nullptr);
        gtk_menu_attach_to_widget(GTK_MENU(created), view, nullptr);
        // The entry stays after the user closes the menu, until the document's next popup replaces
        // it or the document goes.
        m_popups.emplace(document, glib::RefPtr<GtkWidget>::ref(created));
        if (at) {
            // The menu's top left corner is put on that of a one-pixel rectangle: {40, 60} opens
            // it 40 to the right of and 60 below the view window's origin, unless GTK has to move
            // it to fit the screen.
            const GdkRectangle rect{at->first, at->second, 1, 1};
            gtk_menu_popup_at_rect(GTK_MENU(created), gtk_widget_get_window(view), &rect,
                                   GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
        } else {
            // Without an event of its own, GTK falls back on the one being handled, if there is
            // one.
            gtk_menu_popup_at_pointer(GTK_MENU(created), nullptr);
        }
        return {};
    }

    // Editing roles go to the web view, the others to the window. An unknown role, or a document
    // that is no longer shown, does nothing and reports nothing.
    void run_role(App& app, const DocumentRef& document, std::string_view role) override {
        WebWindow* window = document_window(app, document);
        if (!window)
            return;
        static constexpr std::pair<std::string_view, const char*> kEditing[] = {
            {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
            {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
            {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        };
        for (const auto& [name, command] : kEditing)
            if (role == name)
                return webkit_web_view_execute_editing_command(window->web_view(), command);
        if (role == "minimize")
            gtk_window_iconify(window->gtk_window());
        else if (role == "close")
            // As the window's close button: the shell's own close handling (hiding it) decides.
            gtk_window_close(window->gtk_window());
    }

    MenuService m_service;
    // Held by pointer because a bar must keep its address for as long as it lives.
    std::map<DocumentRef, std::unique_ptr<WindowMenuBar>> m_bars;
    std::map<DocumentRef, glib::RefPtr<GtkWidget>> m_popups;
};

} // namespace
} // namespace gtk

// The only function here visible outside this source; callers see just the Facility side, as
// MenuDisplay is a private base.
std::unique_ptr<Facility> make_menu_facility() {
    return std::make_unique<gtk::GtkMenuFacility>();
}

} // namespace quorvane::shell
