/*
 * Builds the search bar and connects it to the web view's find controller. Edits in the entry lead
 * to search(), while Enter and the two buttons step through the matches of the search already
 * running. The controller works asynchronously: its signals, not the calls that start a search,
 * bring the result that show_count() puts in the label. Closing the bar ends the search, clears
 * the label and gives the keyboard back to the page. The handlers receive `this` as a raw pointer,
 * and their connections are kept in m_handlers.
 */
#include "webview_shell/gtk/window/find_bar.h"

#include <string>

#include "base/guarded.h"

namespace quorvane::shell::gtk {
namespace {

constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Matches counted at most; more read as this many.
constexpr guint kMaxMatches = 1000;

// Clicking the button leaves the focus in the entry, so the user can step through matches and go
// on typing.
GtkWidget* icon_button(const char* icon, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_set_focus_on_click(button, FALSE);
    return button;
}

} // namespace

// The controller belongs to the web view, so it is used here without a reference of its own and
// must not be used after the view is gone.
FindBar::FindBar(WebKitWebView* view) : m_view(view), m_finder(webkit_web_view_get_find_controller(view)) {
    m_bar = gtk_search_bar_new();
    m_entry = gtk_search_entry_new();
    gtk_widget_set_size_request(m_entry, 280, -1);
    GtkWidget* previous = icon_button("go-up-symbolic", "Previous match");
    GtkWidget* next = icon_button("go-down-symbolic", "Next match");
    m_count = gtk_label_new("");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "linked");
    gtk_box_pack_start(GTK_BOX(box), m_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), next, FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(row), box, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_count, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_bar), row);
    // The entry sits inside nested boxes rather than directly in the bar, so the bar has to be
    // told which entry is its own.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_bar), GTK_ENTRY(m_entry));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar), TRUE);
    // The bar is there at once: during its slide-in the entry cannot take the focus, and what the user
    // typed right after Ctrl+F would go to the page.
    GtkWidget* revealer = gtk_bin_get_child(GTK_BIN(m_bar));
    // The revealer is an inner part of GtkSearchBar, hence the check; without it the bar still
    // works, but slides in and does not hand the focus back.
    if (revealer && GTK_IS_REVEALER(revealer)) {
        gtk_revealer_set_transition_duration(GTK_REVEALER(revealer), 0);
        // Closed (Escape, the close button): once the entry is hidden, which leaves the focus nowhere,
        // the page has the keys again.
        m_handlers.emplace_back(revealer, "notify::child-revealed",
                                G_CALLBACK((+[](GObject* revealer, GParamSpec*, gpointer self) {
                                    // The property changes on opening as well, when the focus
                                    // belongs in the entry.
                                    if (!gtk_revealer_get_child_revealed(GTK_REVEALER(revealer)))
                                        gtk_widget_grab_focus(
                                            GTK_WIDGET(static_cast<FindBar*>(self)->m_view));
                                })),
                                this);
    }
    // Shows the widgets inside the bar; the bar itself keeps them folded away until search mode is
    // turned on.
    gtk_widget_show_all(m_bar);

    // Takes its sender as a plain pointer, so one function fits the entry's "activate" and
    // "next-match" as well as a button's "clicked", which all pass just the sender and the user
    // data.
    auto on_next = +[](gpointer, gpointer self) {
        guarded("find next",
                [&] { webkit_find_controller_search_next(static_cast<FindBar*>(self)->m_finder); });
    };
    auto on_previous = +[](gpointer, gpointer self) {
        guarded("find previous",
                [&] { webkit_find_controller_search_previous(static_cast<FindBar*>(self)->m_finder); });
    };
    // GTK emits this after a short pause in typing, so a quickly typed word does not start a
    // search for each letter.
    m_handlers.emplace_back(m_entry, "search-changed", G_CALLBACK((+[](GtkSearchEntry*, gpointer self) {
                                guarded("find", [&] { static_cast<FindBar*>(self)->search(); });
                            })),
                            this);
    m_handlers.emplace_back(m_entry, "activate", G_CALLBACK(on_next), this);
    m_handlers.emplace_back(m_entry, "next-match", G_CALLBACK(on_next), this);
    m_handlers.emplace_back(m_entry, "previous-match", G_CALLBACK(on_previous), this);
    m_handlers.emplace_back(next, "clicked", G_CALLBACK(on_next), this);
    m_handlers.emplace_back(previous, "clicked", G_CALLBACK(on_previous), this);
    // Shift+Enter goes back, as Enter goes on.
    m_handlers.emplace_back(
        m_entry, "key-press-event",
        G_CALLBACK((+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
            // The main Enter key, the keypad's and the ISO variant have separate key values.
            const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                               event->keyval == GDK_KEY_ISO_Enter;
            // FALSE passes the key on to the entry, so typing works as usual and plain Enter
            // arrives as "activate".
            if (!enter || !(event->state & GDK_SHIFT_MASK))
                return FALSE;
            guarded("find previous",
                    [&] { webkit_find_controller_search_previous(static_cast<FindBar*>(self)->m_finder); });
            // Ends the key's handling here, so that the entry does not act on it as well.
            return TRUE;
        })),
        this);
    m_handlers.emplace_back(
        m_finder, "found-text", G_CALLBACK((+[](WebKitFindController*, guint matches, gpointer self) {
            guarded("find", [&] {
                // One match reads "1 match", twelve read "12 matches".
                const std::string text = matches == 1 ? std::string("1 match")
                                                      : (matches >= kMaxMatches ? "More than " : "") +
                                                            std::to_string(matches) + " matches";
                static_cast<FindBar*>(self)->show_count(text.c_str());
            });
        })),
        this);
    m_handlers.emplace_back(
        m_finder, "failed-to-find-text", G_CALLBACK((+[](WebKitFindController*, gpointer self) {
            guarded("find", [&] { static_cast<FindBar*>(self)->show_count("No matches"); });
        })),
        this);
    // Closed: the highlights go.
    m_handlers.emplace_back(m_bar, "notify::search-mode-enabled",
                            G_CALLBACK((+[](GObject*, GParamSpec*, gpointer data) {
                                auto* self = static_cast<FindBar*>(data);
                                // The notification comes for opening too; only closing has
                                // something to clean up.
                                if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(self->m_bar)))
                                    return;
                                guarded("find closed", [&] {
                                    webkit_find_controller_search_finish(self->m_finder);
                                    // Cleared by hand, as ending a search reports no new result
                                    // that would replace the old count.
                                    self->show_count("");
                                });
                            })),
                            this);
}

void FindBar::open() {
    // Search mode comes first, because an entry that is still hidden cannot take the focus.
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), TRUE);
    gtk_widget_grab_focus(m_entry);
    // The end position -1 stands for the end of the text, so all of it is selected.
    gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
    // Opening does not change the text and so emits no "search-changed"; text already in the entry
    // has to be searched for here to get its highlights and count.
    if (gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0)
        search();
}

void FindBar::search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    // With an empty entry the previous search is ended, which removes its highlights, and the
    // count is cleared here since no result signal will follow.
    if (!text || !*text) {
        webkit_find_controller_search_finish(m_finder);
        show_count("");
        return;
    }
    // Returns before anything is found; "found-text" or "failed-to-find-text" updates the label
    // later.
    webkit_find_controller_search(m_finder, text, kFindOptions, kMaxMatches);
}

// The label copies the text, so callers may pass a temporary string.
void FindBar::show_count(const char* text) {
    gtk_label_set_text(GTK_LABEL(m_count), text);
}

} // namespace quorvane::shell::gtk
