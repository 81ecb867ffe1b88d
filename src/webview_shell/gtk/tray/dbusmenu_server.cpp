/*
 * Serves a tree of menu entries over D-Bus to a tray host that draws the menu itself. The tree is
 * flattened into one vector in which an entry's index is its D-Bus id, and ids sent by a host are
 * tested against that vector before they index it. publish registers the object with its bare
 * address as user data, and the destructor unregisters it. set_nodes rebuilds the vector, raises
 * the revision and signals the hosts, which then read the layout again. Clicks travel the other
 * way, from on_call through menu_event to the chosen handler.
 */
#include "webview_shell/gtk/tray/dbusmenu_server.h"

#include <utility>

#include "base/guarded.h"
#include "webview_shell/gtk/tray/introspection.h"

namespace quorvane::shell::gtk {
namespace {

// GDBus checks incoming calls against these signatures before on_call runs, and on_call unpacks
// its parameters with format strings that must agree with them. Change an argument type here and
// the matching format string has to change too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* introspection() {
    // Parsed once.
    static GDBusInterfaceInfo* const interface = parse_interface(kIntrospection);
    return interface;
}

// The property filter of the protocol: a missing or empty list asks for everything, otherwise the
// name must match exactly. With ["label"], "label" passes and "enabled" does not.
bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0)
        return true;
    for (gsize i = 0; i < g_variant_n_children(names); ++i) {
        const gchar* n = nullptr;
        // "&s" borrows the string from the variant's own storage, so there is nothing to free.
        g_variant_get_child(names, i, "&s", &n);
        if (g_strcmp0(n, name) == 0)
            return true;
    }
    return false;
}

} // namespace

// Fields not set here keep their defaults, so each item becomes an enabled, clickable entry with
// no check mark, icon or submenu.
std::vector<DbusMenuNode> plain_nodes(const std::vector<TrayMenuItem>& items) {
    std::vector<DbusMenuNode> nodes;
    for (const TrayMenuItem& item : items) {
        DbusMenuNode node;
        node.key = item.id;
        node.label = item.label;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// Fills in the state only; registering can fail, so it is left to publish, which can return an
// error. The bus is held by reference because the destructor needs it to unregister.
DbusMenuServer::DbusMenuServer(GDBusConnection* bus, std::vector<DbusMenuNode> nodes, OnChosen on_chosen)
    : m_bus(glib::RefPtr<GDBusConnection>::ref(bus)), m_on_chosen(std::move(on_chosen)) {
    flatten(std::move(nodes));
}

// Numbers the entries depth first. A menu of A, B with a child C, and D gives the root 0, A 1, B
// 2, C 3 and D 4, with child lists 0: {1, 2, 4} and 2: {3}. Numbering starts afresh on each call,
// so an id means nothing across two layouts.
void DbusMenuServer::flatten(std::vector<DbusMenuNode> nodes) {
    m_nodes.clear();
    DbusMenuNode root;
    // The root is present even for an empty menu, so id 0 can be indexed once the constructor has
    // run. Marking it as a submenu makes node_properties report "children-display" for it.
    root.submenu = true;
    m_nodes.push_back({std::move(root), {}});
    // A lambda cannot call itself by name, so it is handed itself as `self`.
    auto add = [this](auto& self, gint32 parent, std::vector<DbusMenuNode>& children) -> void {
        for (DbusMenuNode& child : children) {
            const auto id = static_cast<gint32>(m_nodes.size());
            // The children are taken out before the node moves into the table, so that the tree
            // lives in the id lists alone and not a second time inside the nodes.
            std::vector<DbusMenuNode> grandchildren = std::move(child.children);
            child.children.clear();
            m_nodes.push_back({std::move(child), {}});
            // The parent is looked up by index after the push_back: growing the vector may move
            // its elements, and a reference taken earlier would then dangle.
            m_nodes[static_cast<size_t>(parent)].children.push_back(id);
            self(self, id, grandchildren);
        }
    };
    add(add, 0, nodes);
}

void DbusMenuServer::set_nodes(std::vector<DbusMenuNode> nodes) {
    flatten(std::move(nodes));
    // The table is already replaced when the signal goes out, so a host that answers with
    // GetLayout gets the new entries under the new revision. The 0 in the signal names the root,
    // meaning that the whole tree is to be read again.
    ++m_revision;
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, kPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", m_revision, 0), nullptr);
}

// The object is built on the heap first because GDBus keeps its address and passes it to on_call
// as `data`. Registration comes before the signal, so a host that reacts at once finds something
// at kPath.
Result<std::unique_ptr<DbusMenuServer>>
DbusMenuServer::publish(GDBusConnection* bus, std::vector<DbusMenuNode> nodes, OnChosen on_chosen) {
    std::unique_ptr<DbusMenuServer> menu(new DbusMenuServer(bus, std::move(nodes), std::move(on_chosen)));
    // No setter is given, since the properties in kIntrospection are read-only.
    static const GDBusInterfaceVTable vtable{guard<on_call>, guard<on_property>, nullptr, {}};
    g_autoptr(GError) error = nullptr;
    menu->m_registration =
        g_dbus_connection_register_object(bus, kPath, introspection(), &vtable, menu.get(), nullptr, &error);
    // GDBus reports failure as id 0. The half-made menu is then destroyed on return, and its
    // destructor sees the 0 and skips unregistering.
    if (!menu->m_registration)
        return make_error(error ? error->message : "unknown error");
    g_dbus_connection_emit_signal(bus, nullptr, kPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", menu->m_revision, 0), nullptr);
    return menu;
}

// Without this GDBus would go on calling on_call with the address of a destroyed object.
DbusMenuServer::~DbusMenuServer() {
    if (m_registration)
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
}

// Ids come from the host and may be anything. With three entries the table has four elements and 1
// to 3 pass; a negative id fails here before a cast to size_t could turn it into a huge index.
bool DbusMenuServer::is_item(gint32 id) const {
    return id >= 1 && id < static_cast<gint32>(m_nodes.size());
}
// node_properties, layout and menu_event index the table without a check of their own, so callers
// must test the id with this first.
bool DbusMenuServer::is_node(gint32 id) const {
    return id == 0 || is_item(id);
}

// Returns a floating a{sv}: the caller either passes it to a "@a{sv}" format, which takes it over,
// or sinks it. Properties that do not apply to the entry are left out, not sent with an empty
// value.
GVariant* DbusMenuServer::node_properties(gint32 id, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The value is made only when the host asked for the property.
    auto add = [&](const char* property, auto make_value) {
        if (wanted(names, property))
            g_variant_builder_add(&props, "{sv}", property, make_value());
    };
    const Flat& flat = m_nodes[static_cast<size_t>(id)];
    const DbusMenuNode& node = flat.node;
    // The root is never drawn as an entry, so it has no type, label or state, only the
    // "children-display" set below.
    if (id != 0) {
        if (node.separator) {
            add("type", [] { return g_variant_new_string("separator"); });
        } else {
            add("type", [] { return g_variant_new_string("standard"); });
            add("label", [&] {
                // Hosts read "_" as the start of a mnemonic; the label is shown as given.
                std::string label;
                // Each underscore is doubled: "save_as" goes out as "save__as" and is drawn with a
                // single one.
                for (char c : node.label) {
                    label.push_back(c);
                    if (c == '_')
                        label.push_back('_');
                }
                return g_variant_new_string(label.c_str());
            });
        }
        if (!node.icon_png.empty())
            add("icon-data", [&] {
                // The bytes are copied into the variant, so the reply does not depend on the node
                // still being there.
                return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, node.icon_png.data(),
                                                 node.icon_png.size(), 1);
            });
        add("enabled", [&] { return g_variant_new_boolean(node.enabled); });
        add("visible", [] { return g_variant_new_boolean(TRUE); });
        if (node.check) {
            add("toggle-type", [] { return g_variant_new_string("checkmark"); });
            add("toggle-state", [&] { return g_variant_new_int32(node.checked ? 1 : 0); });
        }
        if (!node.shortcut.empty()) {
            add("shortcut", [&] {
                GVariantBuilder keys;
                g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
                for (const std::string& key : node.shortcut)
                    g_variant_builder_add(&keys, "s", key.c_str());
                // A shortcut is a list of key presses, each of them a list of strings. There is
                // one press here, so Control and n become [["Control", "n"]].
                GVariantBuilder all;
                g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
                g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
                return g_variant_builder_end(&all);
            });
        }
    }
    if (node.submenu)
        add("children-display", [] { return g_variant_new_string("submenu"); });
    return g_variant_builder_end(&props);
}

// Builds the (id, properties, children) triple by recursion. Depth 0 gives no children and depth 1
// only the direct ones, as each level passes on one less. From -1 the count moves away from 0, so
// the whole subtree is returned.
GVariant* DbusMenuServer::layout(gint32 id, gint32 depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0)
        for (gint32 child : m_nodes[static_cast<size_t>(id)].children)
            g_variant_builder_add(&children, "v", layout(child, depth - 1, names));
    // Given the address of a builder, g_variant_new ends it and takes its contents, so `children`
    // needs no end or clear call.
    return g_variant_new("(i@a{sv}av)", id, node_properties(id, names), &children);
}

// A host's "clicked" on an item runs the menu handler with the item's key, and "opened" on the root
// tells that the menu shows; other events (hovered, closed) change nothing. A click on what cannot be
// chosen (a separator, a disabled item, a submenu's own entry) does nothing either.
void DbusMenuServer::menu_event(gint32 id, const char* event) {
    if (id == 0) {
        // m_on_opened is set separately from the constructor and may be empty; calling an empty
        // std::function throws.
        if (g_strcmp0(event, "opened") == 0 && m_on_opened)
            m_on_opened();
        return;
    }
    const DbusMenuNode& node = m_nodes[static_cast<size_t>(id)].node;
    if (g_strcmp0(event, "clicked") == 0 && !node.separator && node.enabled && !node.submenu)
        m_on_chosen(node.key);
}

// Each branch must answer the invocation exactly once, since both the value and the error call
// take it over. Strings read with "&s" point into `parameters` and hold only while this call runs.
void DbusMenuServer::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DbusMenuServer*>(data);
    const std::string_view name = method;
    auto unknown = [&](gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item with id %d", id);
    };
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        g_autoptr(GVariant) names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (self->is_node(parent))
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u@(ia{sv}av))", self->m_revision, self->layout(parent, depth, names)));
        else
            unknown(parent);
    } else if (name == "GetGroupProperties") {
        g_autoptr(GVariant) ids = nullptr;
        g_autoptr(GVariant) names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        // Unknown ids are left out without an error: in a menu with one entry, asking for [1, 99]
        // answers for 1 alone.
        for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
            gint32 id = 0;
            g_variant_get_child(ids, i, "i", &id);
            if (self->is_node(id))
                g_variant_builder_add(&out, "(i@a{sv})", id, self->node_properties(id, names));
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        if (!self->is_node(id))
            return unknown(id);
        // The property goes through the same filter as the group calls, as a list of one name. One
        // that does not apply, such as "toggle-state" on a plain item, is then missing from the
        // result and reported as an error.
        const gchar* only[] = {property, nullptr};
        // Newly made variants are floating; sinking them gives g_autoptr a reference of its own to
        // drop.
        g_autoptr(GVariant) names = g_variant_ref_sink(g_variant_new_strv(only, 1));
        g_autoptr(GVariant) props = g_variant_ref_sink(self->node_properties(id, names));
        g_autoptr(GVariant) value = g_variant_lookup_value(props, property, nullptr);
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "menu item %d has no property %s", id, property);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!self->is_node(id))
            return unknown(id);
        // The reply goes first, so the host does not wait for whatever the click handler does.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->menu_event(id, event);
    } else if (name == "EventGroup") {
        g_autoptr(GVariant) events = g_variant_get_child_value(parameters, 0);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Known events are collected and run after the reply, unknown ids go into the answer. In a
        // menu of three entries, events for ids 1 and 9 run the one for 1 and return [9].
        std::vector<std::pair<gint32, std::string>> accepted;
        for (gsize i = 0; i < g_variant_n_children(events); ++i) {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
            if (self->is_node(id))
                accepted.emplace_back(id, event);
            else
                g_variant_builder_add(&errors, "i", id);
        }
        // A batch in which no id is known is an error, but an empty batch is not: it gets an empty
        // list back.
        if (accepted.empty() && g_variant_n_children(events) > 0) {
            // This path leaves without ending the builder, so what it has gathered must be
            // released by hand.
            g_variant_builder_clear(&errors);
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu item with any of the ids");
            return;
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (const auto& [id, event] : accepted)
            self->menu_event(id, event.c_str());
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (!self->is_node(id))
            return unknown(id);
        // Every change is announced with LayoutUpdated, so the host's copy is up to date.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        g_autoptr(GVariant) ids = g_variant_get_child_value(parameters, 0);
        GVariantBuilder updates, errors;
        // Stays empty for the same reason that AboutToShow answers FALSE. Unlike in EventGroup, a
        // list made up only of unknown ids still gets a normal reply.
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
            gint32 id = 0;
            g_variant_get_child(ids, i, "i", &id);
            if (!self->is_node(id))
                g_variant_builder_add(&errors, "i", id);
        }
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
    } else {
        // GDBus itself turns away methods that kIntrospection does not declare, so this catches
        // one that is declared there but has no branch here.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
    }
}

// The answers are constants, so the object pointer goes unused. GDBus expects either a value or
// null with `error` set, which is why the last path does both.
GVariant* DbusMenuServer::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version")
        return g_variant_new_uint32(3);
    if (name == "TextDirection")
        return g_variant_new_string("ltr");
    if (name == "Status")
        return g_variant_new_string("normal");
    // The explicit length 0 allows a null array; the result is an empty "as".
    if (name == "IconThemePath")
        return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

} // namespace quorvane::shell::gtk
