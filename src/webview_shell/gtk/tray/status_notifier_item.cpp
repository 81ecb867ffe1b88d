/*
 * Exports one tray icon on D-Bus as an org.kde.StatusNotifierItem object and answers hosts from
 * its own copy of the state. After publish() registers the object, GDBus calls on_property for
 * reads and on_call for clicks, and both find the item through the raw pointer given at
 * registration. The setters change m_content and then broadcast a signal that does not carry the
 * new value, so hosts come back through on_property for it. Clicks leave through the two handlers
 * once the call has been answered. The destructor ends the registration that holds the pointer.
 */
#include "webview_shell/gtk/tray/status_notifier_item.h"

#include <utility>

#include "base/guarded.h"
#include "webview_shell/gtk/tray/dbusmenu_server.h"
#include "webview_shell/gtk/tray/introspection.h"

namespace quorvane::shell::gtk {
namespace {

// The path is fixed, and GDBus refuses a second registration of the same interface at the same
// path, so one connection carries one item.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls against this description, so a method that is not listed, or is
// called with other argument types, does not reach on_call. Each property listed needs a branch in
// on_property that builds a variant of exactly the declared type.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* introspection() {
    // Parsed once.
    static GDBusInterfaceInfo* const interface = parse_interface(kIntrospection);
    return interface;
}

// An empty list still gives a valid empty array, because the builder is told the type up front;
// on_property relies on this for the overlay, attention and tooltip images. The result is a
// floating reference for the receiver to take over.
GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const Pixmap& p : pixmaps) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

} // namespace

// Reorders GdkPixbuf's R, G, B, A bytes into A, R, G, B: a pixel stored as 10 20 30 80 comes out
// as 80 10 20 30. Writing byte by byte gives the same order on any machine.
Pixmap to_pixmap(GdkPixbuf* pixbuf) {
    Pixmap out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.argb.reserve(static_cast<size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        // Rows are stepped by the stride, not by width times channels, since they may end in
        // padding: 17 RGB pixels fill 51 bytes but typically sit in a row of 52.
        const guint8* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const guint8* p = row + x * channels;
            // Without an alpha channel there is no fourth byte to read for this pixel, so it is
            // made fully opaque.
            out.argb.push_back(alpha ? p[3] : 0xff);
            out.argb.push_back(p[0]);
            out.argb.push_back(p[1]);
            out.argb.push_back(p[2]);
        }
    }
    return out;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, Content content, Handlers handlers)
    : m_bus(glib::RefPtr<GDBusConnection>::ref(bus)), m_content(std::move(content)),
      m_handlers(std::move(handlers)) {}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::publish(GDBusConnection* bus, Content content,
                                                                        Handlers handlers) {
    std::unique_ptr<StatusNotifierItem> item(
        new StatusNotifierItem(bus, std::move(content), std::move(handlers)));
    static const GDBusInterfaceVTable vtable{guard<on_call>, guard<on_property>, nullptr, {}};
    g_autoptr(GError) error = nullptr;
    // GDBus keeps item.get() as a bare pointer with no free function, so the object has to stay at
    // one address while registered. That is why it lives on the heap and cannot be copied.
    item->m_registration = g_dbus_connection_register_object(bus, kItemPath, introspection(), &vtable,
                                                             item.get(), nullptr, &error);
    // 0 is GDBus's failure value; the destructor that runs on this return sees it and does not
    // unregister.
    if (!item->m_registration)
        return make_error(error ? error->message : "unknown error");
    return item;
}

StatusNotifierItem::~StatusNotifierItem() {
    if (m_registration)
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
}

// Broadcasts, as the destination is null, and sends no arguments. That fits only signals declared
// without any, so NewStatus is sent on its own in set_item_is_menu.
void StatusNotifierItem::emit(const char* signal) {
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

void StatusNotifierItem::set_tooltip(std::string_view text) {
    m_content.tooltip = std::string(text);
    emit("NewToolTip");
}

void StatusNotifierItem::set_pixmaps(std::vector<Pixmap> pixmaps) {
    m_content.pixmaps = std::move(pixmaps);
    emit("NewIcon");
}

void StatusNotifierItem::set_title(std::string_view title) {
    m_content.title = std::string(title);
    emit("NewTitle");
}

// There is no signal for it: hosts read it when they take the item, and some again on NewStatus.
void StatusNotifierItem::set_item_is_menu(bool is_menu) {
    m_content.item_is_menu = is_menu;
    // The argument repeats what on_property returns for Status, so the two have to be changed
    // together.
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, kItemPath, kItemInterface, "NewStatus",
                                  g_variant_new("(s)", "Active"), nullptr);
}

void StatusNotifierItem::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                 gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    gint32 x = 0, y = 0;
    // Scroll carries an int and a string, so this test fails for it and x and y stay 0 instead of
    // being unpacked with the wrong format.
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)")))
        g_variant_get(parameters, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    using Event = TrayIconEvent;
    // A host reports a whole click with no separate press, so an activation becomes one event with
    // the button already up.
    if (g_strcmp0(method, "Activate") == 0) {
        // The host's primary activation is the left click.
        self->m_handlers.on_icon_event(
            {Event::Kind::Click, Event::Button::Left, Event::ButtonState::Up, x, y});
    } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
        self->m_handlers.on_icon_event(
            {Event::Kind::Click, Event::Button::Middle, Event::ButtonState::Up, x, y});
    } else if (g_strcmp0(method, "ContextMenu") == 0) {
        self->m_handlers.on_context_menu(x, y);
    }
    // Scroll: nothing to do.
}

GVariant* StatusNotifierItem::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string_view name = property;
    static constexpr std::pair<std::string_view, const char*> kFixed[] = {
        {"Category", "ApplicationStatus"},
        {"Status", "Active"},
        {"IconName", ""},
        {"IconThemePath", ""},
        {"OverlayIconName", ""},
        {"AttentionIconName", ""},
        {"AttentionMovieName", ""},
    };
    for (const auto& [fixed, value] : kFixed)
        if (name == fixed)
            return g_variant_new_string(value);
    if (name == "Id")
        return g_variant_new_string(self->m_content.id.c_str());
    if (name == "Title")
        return g_variant_new_string(self->m_content.title.c_str());
    if (name == "WindowId")
        return g_variant_new_int32(0);
    if (name == "IconPixmap")
        return pixmaps_variant(self->m_content.pixmaps);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return pixmaps_variant({});
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), self->m_content.tooltip.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(self->m_content.item_is_menu);
    // Only a path is given, so the menu server has to be exported on the same connection as this
    // item.
    if (name == "Menu")
        return g_variant_new_object_path(DbusMenuServer::kPath);
    // Reached only when a property is declared in the XML without a branch above, as GDBus itself
    // turns away undeclared names.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

} // namespace quorvane::shell::gtk
