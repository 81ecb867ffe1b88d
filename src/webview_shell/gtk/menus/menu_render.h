#pragma once

#include <gtk/gtk.h>
#include <memory>

#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/menu_model.h"
#include "webview_shell/page_image.h"

namespace quorvane::shell::gtk {

// Fills `shell` (a GtkMenu or GtkMenuBar) with the items of `menu` and their submenus. A click on an item
// is handed to its menu's on_activate from the main loop, after GTK is done with the click, so the
// handler may rebuild the very menu that was clicked. With `accelerators`, the items' keys work while
// the window that holds the group has the focus; without, they are only shown.
void fill_menu_shell(GtkMenuShell* shell, const menus::Menu& menu, GtkAccelGroup* accelerators);

// A page's image as a pixbuf, sharing its pixels (the pixbuf keeps the image alive).
glib::RefPtr<GdkPixbuf> page_image_pixbuf(std::shared_ptr<const PageImage> image);

// Runs the click on `item` as fill_menu_shell's items do: later, from the main loop, when the item is
// still in a menu.
void activate_later(const std::shared_ptr<menus::Item>& item);

} // namespace quorvane::shell::gtk
