#include "webview_shell/gtk/tray/xembed_icon.h"

#include <gdk/gdkx.h>
#include <utility>

#include "base/guarded.h"
#include "base/identity.h"

namespace quorvane::shell::gtk {
namespace {

TrayIconEvent::Button button_of(guint button) {
    switch (button) {
    case 1:
        return TrayIconEvent::Button::Left;
    case 2:
        return TrayIconEvent::Button::Middle;
    case 3:
        return TrayIconEvent::Button::Right;
    default:
        return TrayIconEvent::Button::NoButton;
    }
}

} // namespace

XEmbedIcon::XEmbedIcon(glib::RefPtr<GdkPixbuf> image, std::string tooltip, std::string title,
                       std::function<GtkMenu*()> menu,
                       std::function<void(const TrayIconEvent&)> on_icon_event)
    : m_image(std::move(image)), m_tooltip(std::move(tooltip)), m_title(std::move(title)),
      m_menu(std::move(menu)), m_on_icon_event(std::move(on_icon_event)) {}

XEmbedIcon::~XEmbedIcon() {
    if (m_status_icon) {
        m_handlers.clear();
        hide();
    }
}

void XEmbedIcon::show() {
    // The XEmbed system tray is an X11 protocol; elsewhere only a watcher can show the icon.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!m_status_icon) {
        m_status_icon = glib::RefPtr<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(m_image.get()));
        GtkStatusIcon* icon = m_status_icon.get();
        // A title of its own, for screen readers; without one GDK names the icon's X window after
        // the application, and it would pass for a second main window.
        gtk_status_icon_set_name(icon, QUORVANE_APP_ID_TEXT);
        gtk_status_icon_set_title(icon, (m_title + " tray icon").c_str());
        gtk_status_icon_set_tooltip_text(icon, m_tooltip.c_str());
        m_handlers.emplace_back(icon, "button-press-event", G_CALLBACK((guard<on_press, TRUE>)), this);
        m_handlers.emplace_back(icon, "button-release-event", G_CALLBACK((guard<on_release, TRUE>)), this);
        // The keyboard's menu key and activation on the focused icon.
        m_handlers.emplace_back(icon, "popup-menu",
                                G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                                    auto* self = static_cast<XEmbedIcon*>(data);
                                    if (GtkMenu* menu = self->m_menu())
                                        gtk_menu_popup_at_pointer(menu, nullptr);
                                }),
                                this);
    }
    gtk_status_icon_set_visible(m_status_icon.get(), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void XEmbedIcon::hide() {
    if (!m_status_icon)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(m_status_icon.get(), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void XEmbedIcon::set_image(glib::RefPtr<GdkPixbuf> image) {
    m_image = std::move(image);
    if (!m_status_icon)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(m_status_icon.get(), m_image.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void XEmbedIcon::set_title(std::string_view title) {
    m_title = std::string(title);
    if (!m_status_icon)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_title(m_status_icon.get(), (m_title + " tray icon").c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void XEmbedIcon::set_tooltip(std::string_view text) {
    m_tooltip = std::string(text);
    if (!m_status_icon)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(m_status_icon.get(), m_tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Presses are taken here so that GTK's own handling (activation and the menu on press) does not
// run: the window comes back on the left button's release and the menu opens on the right's.
gboolean XEmbedIcon::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<XEmbedIcon*>(data);
    const auto kind = event->type == GDK_DOUBLE_BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick
                                                             : TrayIconEvent::Kind::Click;
    self->m_on_icon_event({kind, button_of(event->button), TrayIconEvent::ButtonState::Down,
                           static_cast<int>(event->x_root), static_cast<int>(event->y_root)});
    return TRUE;
}

gboolean XEmbedIcon::on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<XEmbedIcon*>(data);
    if (event->button == 3)
        if (GtkMenu* menu = self->m_menu())
            gtk_menu_popup_at_pointer(menu, reinterpret_cast<GdkEvent*>(event));
    self->m_on_icon_event({TrayIconEvent::Kind::Click, button_of(event->button),
                           TrayIconEvent::ButtonState::Up, static_cast<int>(event->x_root),
                           static_cast<int>(event->y_root)});
    return TRUE;
}

} // namespace quorvane::shell::gtk
