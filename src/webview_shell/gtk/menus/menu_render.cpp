/*
 * Builds GTK 3 widgets from a menu model: fill_menu_shell walks the items, make_item builds one
 * widget for each, and submenus are filled by recursion. Every widget but a separator carries a
 * weak pointer to its model item, so the widgets don't keep the model alive. A click goes from the
 * activate signal through that pointer to activate_later, whose idle callback finds the item's
 * parent menu and calls its on_activate.
 */
#include "webview_shell/gtk/menus/menu_render.h"

#include "base/guarded.h"

namespace quorvane::shell::gtk {
namespace {

using Weak = std::weak_ptr<menus::Item>;

void on_item_activate(GtkMenuItem* widget, gpointer) {
    // The widget owns this weak pointer. Once the model has dropped the item, lock gives null and
    // the click does nothing.
    auto* item = static_cast<Weak*>(g_object_get_data(G_OBJECT(widget), "quorvane-menu-item"));
    if (item)
        if (auto locked = item->lock())
            activate_later(locked);
}

// Returns a floating reference, which the menu shell takes over when the widget is appended.
GtkWidget* make_item(const menus::Item& item, GtkAccelGroup* accelerators) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
    case menus::ItemKind::Separator:
        // Returns early, since a separator has no label, enabled state or accelerator for the
        // steps below.
        return gtk_separator_menu_item_new();
    case menus::ItemKind::Check:
        // Set before the handler is connected, so that it reports only the user's clicks.
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
    case menus::ItemKind::Normal:
    case menus::ItemKind::Submenu:
        // The text as given: no mnemonic.
        if (item.icon_image) {
            // GTK 3 has no other menu item that shows an image beside the label with an accelerator.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            widget = gtk_image_menu_item_new_with_label(item.text.c_str());
            glib::RefPtr<GdkPixbuf> full = page_image_pixbuf(item.icon_image);
            int width = 16, height = 16;
            gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height);
            // The scaled copy has pixels of its own, so the menu doesn't hold on to the page's
            // image. The GtkImage takes its own reference, and this one is dropped at the end of
            // the block.
            g_autoptr(GdkPixbuf) scaled =
                gdk_pixbuf_scale_simple(full.get(), width, height, GDK_INTERP_BILINEAR);
            if (scaled) {
                gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget), gtk_image_new_from_pixbuf(scaled));
                // Without this, the desktop's setting for images in menus could hide the icon.
                gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
        } else {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
        }
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(item.accelerator->gtk().c_str(), &key, &mods);
        // The key stays 0 when GTK can't parse the text; the item then gets no shortcut and shows
        // none.
        if (key != 0) {
            if (accelerators)
                gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
            else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
    }
    return widget;
}

} // namespace

// The image must not be null: it is read at once. The pixbuf owns a heap copy of the shared
// pointer and deletes it when it is finalized. Rows are packed at four bytes a pixel, so an image
// 16 pixels wide has a stride of 64.
glib::RefPtr<GdkPixbuf> page_image_pixbuf(std::shared_ptr<const PageImage> image) {
    auto* held = new std::shared_ptr<const PageImage>(std::move(image));
    const auto& pixels = (*held)->rgba();
    const int width = static_cast<int>((*held)->width()), height = static_cast<int>((*held)->height());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
        [](guchar*, gpointer p) { delete static_cast<std::shared_ptr<const PageImage>*>(p); }, held);
    return glib::RefPtr<GdkPixbuf>::adopt(pixbuf);
}

void activate_later(const std::shared_ptr<menus::Item>& item) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* weak = static_cast<Weak*>(p);
            guarded("menu", [&] {
                // Both locks last through the call, so item and menu outlive a handler that drops
                // them from the model.
                auto item = weak->lock();
                auto parent = item ? item->parent.lock() : nullptr;
                if (parent && parent->on_activate)
                    parent->on_activate(item);
            });
            return G_SOURCE_REMOVE;
        },
        new Weak(item), [](gpointer p) { delete static_cast<Weak*>(p); });
}

void fill_menu_shell(GtkMenuShell* shell, const menus::Menu& menu, GtkAccelGroup* accelerators) {
    for (const auto& item : menu.items()) {
        GtkWidget* widget = make_item(*item, accelerators);
        if (item->kind != menus::ItemKind::Separator) {
            g_object_set_data_full(G_OBJECT(widget), "quorvane-menu-item", new Weak(item),
                                   [](gpointer p) { delete static_cast<Weak*>(p); });
            if (item->kind == menus::ItemKind::Submenu) {
                GtkWidget* submenu = gtk_menu_new();
                if (accelerators)
                    gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
                // An item of kind Submenu must have its submenu set, as it is dereferenced here
                // unchecked.
                fill_menu_shell(GTK_MENU_SHELL(submenu), *item->submenu, accelerators);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            } else {
                // Submenu items get no handler, because activating one only opens its menu.
                g_signal_connect(widget, "activate", G_CALLBACK(guard<on_item_activate>), nullptr);
            }
        }
        gtk_menu_shell_append(shell, widget);
        gtk_widget_show(widget);
    }
}

} // namespace quorvane::shell::gtk
