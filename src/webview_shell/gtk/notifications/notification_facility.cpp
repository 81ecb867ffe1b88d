#include "webview_shell/notification_facility.h"

#include <algorithm>
#include <gio/gio.h>
#include <map>
#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "webview_shell/gtk/notifications/notification_client.h"
#include "webview_shell/gtk/shell_internal.h"
#include "webview_shell/notification_click.h"
#include "webview_shell/notification_model.h"
#include "webview_shell/page_documents.h"
#include "webview_shell/page_events.h"
#include "webview_shell/page_image.h"
#include "webview_shell/permissions.h"

namespace quorvane::shell {
namespace gtk {
namespace {

using nlohmann::json;

constexpr const char* kClickedEvent = "notification.clicked";
constexpr const char* kActionEvent = "notification.action";
constexpr const char* kClosedEvent = "notification.closed";

NotificationDocument document_of(const Invocation& call) {
    return {call.window_label, call.document};
}
DocumentRef ref_of(const NotificationDocument& document) {
    return {document.window, document.serial};
}

Result<std::vector<uint32_t>> id_list(const json& args, std::string_view name) {
    if (!args.is_object() || !args.contains(name))
        return make_error("missing required argument '" + std::string(name) + "'");
    const json& list = args.at(name);
    if (!list.is_array())
        return make_error("invalid argument '" + std::string(name) +
                          "': expected an array of notification ids");
    std::vector<uint32_t> ids;
    for (const json& id : list) {
        auto one = u32_arg(json{{"id", id}}, "id");
        if (!one)
            return make_error("invalid argument '" + std::string(name) +
                              "': expected an array of notification ids");
        ids.push_back(*one);
    }
    return ids;
}

// Servers show a notification's picture at icon size; a page's image of up to 4096 pixels a side is
// scaled down to this before it goes on the bus.
constexpr int kMaxImageDataSide = 256;

// The "image-data" hint, (iiibiiay): width, height, row stride, alpha, bits a sample, channels, pixels.
glib::RefPtr<GVariant> image_data(const PageImage& image) {
    const int width = static_cast<int>(image.width()), height = static_cast<int>(image.height());
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(image.rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           width, height, width * 4, nullptr, nullptr);
    g_autoptr(GdkPixbuf) fitted = nullptr;
    if (std::max(width, height) > kMaxImageDataSide) {
        const double scale = double(kMaxImageDataSide) / std::max(width, height);
        fitted = gdk_pixbuf_scale_simple(pixbuf, std::max(1, int(width * scale)),
                                         std::max(1, int(height * scale)), GDK_INTERP_BILINEAR);
    } else {
        fitted = gdk_pixbuf_copy(pixbuf);
    }
    if (!fitted)
        return {};
    g_autoptr(GBytes) pixels = gdk_pixbuf_read_pixel_bytes(fitted);
    return glib::RefPtr<GVariant>::sink(
        g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(fitted), gdk_pixbuf_get_height(fitted),
                      gdk_pixbuf_get_rowstride(fitted), TRUE, 8, 4,
                      g_variant_new_from_bytes(G_VARIANT_TYPE("ay"), pixels, TRUE)));
}

class NotificationFacility final : public Facility, public WebViewAware {
public:
    std::string_view name() const override { return "notification"; }

    ~NotificationFacility() override {
        for (auto& [id, web] : m_web_notifications)
            g_signal_handler_disconnect(web.notification.get(), web.closed_handler);
    }

    [[nodiscard]] Result<> attach(App& app) override {
        m_app = &app;
        m_app_name = app.context().product_name;
        m_app_id = app.context().identifier;
        // The server's answers, heard on the UI thread (the default context's, where this runs).
        m_client = std::make_unique<NotificationClient>(NotificationClient::Signals{
            .action = [this](uint32_t id, const std::string& key) { acted(id, key); },
            .activation_token =
                [this](uint32_t id, const std::string& token) {
                    // Comes just before the click itself: the token that lets the window take the focus.
                    if (m_book.find(id))
                        m_activation = {id, token};
                },
            .closed = [this](uint32_t id, uint32_t reason) { closed(id, reason); },
        });
        // What a document set up goes with it. Its notifications stay on screen: a "new mail" one is
        // still worth a click after a reload, which brings the window back, but no later page hears of it.
        page_documents(app).on_gone([this, alive = m_lifetime.token()](const DocumentRef& gone) {
            if (!alive.alive())
                return;
            const NotificationDocument document{gone.window, gone.serial};
            m_book.forget(document);
            m_action_types.erase(document);
        });
        return {};
    }

    bool start(App& app, Window& window, const Invocation& call, Reply& reply) override {
        const std::string& op = call.command;
        if (op == "notification.notify" || op == "notification.show") {
            auto request = parse_notification(call.args, registry(document_of(call)));
            if (!request) {
                std::exchange(reply, nullptr)(std::unexpected(request.error()));
                return true;
            }
            std::vector<NotificationRequest> one;
            one.push_back(std::move(*request));
            send_all(window, call, std::move(one),
                     [reply = std::exchange(reply, nullptr)](Result<json> ids) mutable {
                         if (!ids)
                             return reply(std::unexpected(ids.error()));
                         reply(json((*ids)[0]));
                     });
            return true;
        }
        if (op == "notification.batch") {
            auto requests = parse_batch(call.args, registry(document_of(call)));
            if (!requests) {
                std::exchange(reply, nullptr)(std::unexpected(requests.error()));
                return true;
            }
            send_all(
                window, call, std::move(*requests),
                [reply = std::exchange(reply, nullptr)](Result<json> ids) mutable { reply(std::move(ids)); });
            return true;
        }
        return Facility::start(app, window, call, reply);
    }

    std::optional<CommandResult> invoke(App&, Window&, const Invocation& call) override {
        const std::string& op = call.command;
        const NotificationDocument document = document_of(call);
        // Notifications need no permission of the desktop's: an admitted page may always show them.
        if (op == "notification.is_permission_granted")
            return CommandResult(json(true));
        if (op == "notification.request_permission" || op == "notification.permission_state")
            return CommandResult(json("granted"));
        if (op == "notification.check_permissions")
            return CommandResult(json{{"notification", "granted"}});
        if (op == "notification.pending")
            // Nothing is ever scheduled for later here: every notification is shown when it is asked for.
            return CommandResult(json::array());
        if (op == "notification.active") {
            json list = json::array();
            for (uint32_t id : m_book.active(document))
                list.push_back(describe(id));
            return CommandResult(std::move(list));
        }
        if (op == "notification.cancel")
            return cancel(document, call.args);
        if (op == "notification.remove_active") {
            const auto ids = id_list(call.args, "ids");
            if (!ids)
                return CommandResult(std::unexpected(ids.error()));
            const auto active = m_book.active(document);
            size_t closed = 0;
            for (uint32_t id : *ids)
                if (std::ranges::find(active, id) != active.end()) {
                    m_client->close(id);
                    ++closed;
                }
            return CommandResult(json(closed));
        }
        if (op == "notification.create_channel") {
            auto channel = parse_channel(call.args);
            if (!channel)
                return CommandResult(std::unexpected(channel.error()));
            if (!m_channels.contains(channel->id) && m_channels.size() >= kMaxChannels)
                return CommandResult(
                    make_error("channel limit reached: the shell keeps " + std::to_string(kMaxChannels)));
            json described = channel_json(*channel);
            m_channels.insert_or_assign(channel->id, std::move(*channel));
            return CommandResult(std::move(described));
        }
        if (op == "notification.remove_channel") {
            auto id = string_arg(call.args, "id");
            if (!id)
                return CommandResult(std::unexpected(id.error()));
            return CommandResult(json(m_channels.erase(*id) > 0));
        }
        if (op == "notification.list_channels") {
            json list = json::array();
            for (const auto& [id, channel] : m_channels)
                list.push_back(channel_json(channel));
            return CommandResult(std::move(list));
        }
        if (op == "notification.register_action_types") {
            auto types = parse_action_types(call.args);
            if (!types)
                return CommandResult(std::unexpected(types.error()));
            auto& registered = m_action_types[document];
            size_t added = 0;
            for (const ActionType& type : *types)
                added += registered.contains(type.id) ? 0 : 1;
            if (registered.size() + added > kMaxActionTypes)
                return CommandResult(make_error("action type limit reached: a document may hold " +
                                                std::to_string(kMaxActionTypes)));
            json ids = json::array();
            for (ActionType& type : *types) {
                ids.push_back(type.id);
                registered.insert_or_assign(type.id, std::move(type));
            }
            return CommandResult(std::move(ids));
        }
        if (op == "notification.register_listener")
            return register_listener(call);
        return std::nullopt;
    }

    void on_webview_created(GtkShellApp& app, Window& window, WebKitWebView* view) override {
        struct Binding {
            NotificationFacility* self;
            GtkShellApp* app;
            Window* window;
        };
        const Binding binding{this, &app, &window};
        // The page's own Notification interface: granted where the permission set grants notifications
        // to the page in the window, refused everywhere else.
        connect_with_data(
            view, "permission-request",
            G_CALLBACK((+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer p) -> gboolean {
                if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
                    return FALSE;
                auto* b = static_cast<Binding*>(p);
                // Unanswered, the request is denied when WebKit drops it.
                guarded("notifications: permission", [&] {
                    if (b->self->page_may_notify(*b->app, *b->window))
                        webkit_permission_request_allow(request);
                    else
                        webkit_permission_request_deny(request);
                });
                return TRUE;
            })),
            binding);
        connect_with_data(view, "show-notification",
                          G_CALLBACK((+[](WebKitWebView*, WebKitNotification* n, gpointer p) -> gboolean {
                              auto* b = static_cast<Binding*>(p);
                              guarded("notifications: show", [&] {
                                  if (b->self->page_may_notify(*b->app, *b->window))
                                      b->self->show_web_notification(*b->window, n);
                              });
                              return TRUE;
                          })),
                          binding);
    }

private:
    // Decided for the document shown, as recorded when it committed: the view's live address already
    // names the next document while a load is under way, and the page asking may be the one leaving.
    bool page_may_notify(GtkShellApp& app, Window& window) const {
        const std::string shown = window.url();
        const std::string origin = app.https_origin();
        return app.context().permissions.allows(
            Caller{window.label(), shown, true, origin, app.local_listener_ours()}, "notification.notify");
    }

    NotificationRegistry registry(const NotificationDocument& document) const {
        NotificationRegistry registry{m_channels, {}};
        if (auto it = m_action_types.find(document); it != m_action_types.end())
            registry.action_types = it->second;
        return registry;
    }

    json describe(uint32_t id) const {
        const ShownNotification* shown = m_book.find(id);
        return {{"id", id}, {"tag", shown ? shown->tag : ""}, {"channel", shown ? shown->channel : ""}};
    }

    CommandResult cancel(const NotificationDocument& document, const json& args) {
        if (!args.is_object() || (!args.contains("id") && !args.contains("tag")))
            return make_error("missing required argument 'id'");
        const auto active = m_book.active(document);
        std::vector<uint32_t> closing;
        if (args.contains("id")) {
            const uint32_t id = TRY(u32_arg(args, "id"));
            if (std::ranges::find(active, id) != active.end())
                closing.push_back(id);
        } else {
            const std::string tag = TRY(string_arg(args, "tag"));
            for (uint32_t id : active)
                if (m_book.find(id)->tag == tag)
                    closing.push_back(id);
        }
        for (uint32_t id : closing)
            m_client->close(id);
        // Whether one was on screen: closing one that is gone already (the user was quicker) is no error.
        return json(!closing.empty());
    }

    CommandResult register_listener(const Invocation& call) {
        const DocumentRef document = ref_of(document_of(call));
        json listeners = json::object();
        for (const char* event : {kClickedEvent, kActionEvent, kClosedEvent})
            listeners[event] = TRY(page_events(*m_app).listen(document, event));
        return listeners;
    }

    // The hints and buttons that `request` stands for.
    NotifyMessage message_for(const NotificationRequest& request, const std::string& window,
                              glib::RefPtr<GVariant> image = {}) {
        NotifyMessage message;
        message.app_name = m_app_name;
        message.app_icon = m_app_id;
        message.summary = request.title;
        message.body = request.body;
        // Clicking the notification brings the window back (servers show no label for this one).
        message.actions.emplace_back(std::string(kDefaultActionKey), "Show");
        for (const NotificationAction& action : request.actions)
            message.actions.emplace_back(action.id, action.title);
        const auto channel = m_channels.find(request.channel);
        const NotificationHints hints =
            notification_hints(channel == m_channels.end() ? nullptr : &channel->second, request.silent);
        auto hint = [&](const char* name, GVariant* value) {
            message.hints.emplace_back(name, glib::RefPtr<GVariant>::sink(value));
        };
        // The desktop entry (named like the identifier) gives the server the app's name and icon; the
        // icon's theme name is the identifier too, for servers that look only at the icon.
        hint("desktop-entry", g_variant_new_string(m_app_id.c_str()));
        hint("urgency", g_variant_new_byte(hints.urgency));
        if (hints.suppress_sound)
            hint("suppress-sound", g_variant_new_boolean(TRUE));
        if (!hints.sound_name.empty())
            hint("sound-name", g_variant_new_string(hints.sound_name.c_str()));
        if (hints.transient)
            hint("transient", g_variant_new_boolean(TRUE));
        if (const auto* name = std::get_if<std::string>(&request.icon))
            hint("image-path", g_variant_new_string(name->c_str()));
        if (image)
            message.hints.emplace_back("image-data", std::move(image));
        if (!request.tag.empty())
            message.replaces = [this, window, tag = request.tag] { return m_book.tagged(window, tag); };
        return message;
    }

    // Sends every one of `requests` for the calling document; `done` hears their ids, or why they could
    // not all be shown (those that were are taken off the screen again).
    void send_all(Window& window, const Invocation& call, std::vector<NotificationRequest> requests,
                  std::move_only_function<void(Result<json>)> done) {
        const NotificationDocument document = document_of(call);
        // The page's images, as they are now: the notification keeps its picture if the page frees it.
        std::vector<glib::RefPtr<GVariant>> images;
        for (const NotificationRequest& request : requests) {
            images.emplace_back();
            if (const auto* handle = std::get_if<uint32_t>(&request.icon)) {
                auto image = page_documents(*m_app).find<PageImage>(ref_of(document), *handle);
                if (!image)
                    return done(std::unexpected(image.error()));
                images.back() = image_data(**image);
            }
        }
        // A call that arrives after its document went would show what no page can hear of or cancel.
        if (!page_documents(*m_app).live(ref_of(document)))
            return done(make_error("the notification was not shown: the page that asked for it has gone"));
        if (auto room = m_book.reserve(document, requests.size()); !room)
            return done(std::unexpected(room.error()));
        struct Batch {
            size_t waiting = 0;
            json ids = json::array();
            std::optional<Error> failure;
            std::move_only_function<void(Result<json>)> done;
        };
        auto batch = std::make_shared<Batch>();
        batch->waiting = requests.size();
        batch->ids = json::array();
        for (size_t i = 0; i < requests.size(); ++i)
            batch->ids.push_back(nullptr);
        batch->done = std::move(done);
        for (size_t i = 0; i < requests.size(); ++i) {
            const NotificationRequest& request = requests[i];
            ShownNotification shown{document, false, request.tag, request.channel, call.page_url, false};
            m_client->send(message_for(request, window.label(), images[i]),
                           [this, alive = m_lifetime.token(), batch, i, shown](Result<uint32_t> id) mutable {
                               if (!alive.alive())
                                   return;
                               if (id) {
                                   // One of the page's standard ones it replaced is gone.
                                   forget_web_notification(*id);
                                   m_book.shown(*id, std::move(shown));
                                   batch->ids[i] = *id;
                               } else {
                                   m_book.unreserve(shown.document);
                                   if (!batch->failure)
                                       batch->failure = id.error();
                               }
                               if (--batch->waiting > 0)
                                   return;
                               if (batch->failure) {
                                   for (const json& shown_id : batch->ids)
                                       if (shown_id.is_number())
                                           m_client->close(shown_id.get<uint32_t>());
                                   return batch->done(std::unexpected(*batch->failure));
                               }
                               batch->done(std::move(batch->ids));
                           });
        }
    }

    // The page's standard Notification: shown like the bridge's, heard by the page as its own click.
    void show_web_notification(Window& window, WebKitNotification* n) {
        const char* title = webkit_notification_get_title(n);
        const char* body = webkit_notification_get_body(n);
        const char* tag = webkit_notification_get_tag(n);
        NotificationRequest request;
        request.title = text::to_valid_utf8(title ? title : "");
        request.body = text::to_valid_utf8(body ? body : "");
        request.tag = text::to_valid_utf8(tag ? tag : "");
        // It belongs to no bridge call's document: orphaned from the start, it tells no listener.
        ShownNotification shown{{window.label(), 0}, true, request.tag, "", window.url(), false};
        auto page_notification = glib::RefPtr<WebKitNotification>::ref(n);
        m_client->send(
            message_for(request, window.label()),
            [this, alive = m_lifetime.token(), shown, page_notification](Result<uint32_t> id) mutable {
                if (!id) {
                    log::warning(log::kShell, id.error().message);
                    return;
                }
                if (!alive.alive())
                    return;
                m_book.shown(*id, std::move(shown));
                watch_web_notification(*id, std::move(page_notification));
            });
    }

    // A page that closes its own Notification takes it off the screen.
    void watch_web_notification(uint32_t id, glib::RefPtr<WebKitNotification> notification) {
        struct Watch {
            NotificationFacility* self;
            uint32_t id;
        };
        const gulong handler = g_signal_connect_data(
            notification.get(), "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) {
                auto* watch = static_cast<Watch*>(data);
                guarded("notifications: closed by the page", [&] {
                    auto& shown = watch->self->m_web_notifications;
                    if (auto web = shown.find(watch->id); web != shown.end() && !web->second.closed_by_page) {
                        web->second.closed_by_page = true;
                        watch->self->m_client->close(watch->id);
                    }
                });
            }),
            new Watch{this, id}, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
            GConnectFlags(0));
        if (auto old = m_web_notifications.find(id); old != m_web_notifications.end())
            g_signal_handler_disconnect(old->second.notification.get(), old->second.closed_handler);
        m_web_notifications.insert_or_assign(id, WebNotification{std::move(notification), handler, false});
    }

    // The page's Notification shown as `id` is gone: it hears its close event (unless the page closed
    // it itself).
    void forget_web_notification(uint32_t id) {
        auto web = m_web_notifications.find(id);
        if (web == m_web_notifications.end())
            return;
        g_signal_handler_disconnect(web->second.notification.get(), web->second.closed_handler);
        if (!web->second.closed_by_page)
            webkit_notification_close(web->second.notification.get());
        m_web_notifications.erase(web);
    }

    void acted(uint32_t id, const std::string& key) {
        const ShownNotification* shown = m_book.find(id);
        // Ids are the server's: one that is not among ours belongs to another notification.
        if (!shown || !m_book.act(id))
            return;
        if (key == kDefaultActionKey) {
            std::string token = m_activation.first == id ? std::move(m_activation.second) : std::string();
            m_activation = {};
            clicked(id, *shown, token);
            return;
        }
        if (!shown->orphaned)
            page_events(*m_app).deliver(ref_of(shown->document), kActionEvent,
                                        {{"id", id}, {"tag", shown->tag}, {"action", key}});
    }

    void clicked(uint32_t id, const ShownNotification& shown, const std::string& activation_token) {
        Window* window = m_app->get_window(shown.document.window);
        if (!window)
            return;
        take_activation_token(activation_token);
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
        if (!shown.orphaned)
            page_events(*m_app).deliver(ref_of(shown.document), kClickedEvent,
                                        {{"id", id}, {"tag", shown.tag}, {"channel", shown.channel}});
        // The window event: only a page of the origin that showed it hears of it (a reload of that page
        // does), never a document of another origin that has taken its place since.
        if (!same_origin(window->url(), shown.page_url))
            return;
        if (auto web = m_web_notifications.find(id); web != m_web_notifications.end())
            webkit_notification_clicked(web->second.notification.get());
        (void)window->eval(notification_clicked_script(shown.tag));
    }

    void closed(uint32_t id, uint32_t reason) {
        forget_web_notification(id);
        const auto shown = m_book.closed(id);
        if (shown && !shown->orphaned)
            page_events(*m_app).deliver(
                ref_of(shown->document), kClosedEvent,
                {{"id", id}, {"tag", shown->tag}, {"reason", close_reason_name(reason)}});
    }

    App* m_app = nullptr;
    std::string m_app_name;
    std::string m_app_id;
    std::unique_ptr<NotificationClient> m_client;
    NotificationBook m_book;
    // Kept for the run: a page sets its channels up once and every later page of the window finds them.
    std::map<std::string, NotificationChannel> m_channels;
    std::map<NotificationDocument, std::map<std::string, ActionType>> m_action_types;
    // The pages' standard notifications on screen, which hear their clicks as their own events.
    struct WebNotification {
        glib::RefPtr<WebKitNotification> notification;
        gulong closed_handler = 0;
        bool closed_by_page = false;
    };
    std::map<uint32_t, WebNotification> m_web_notifications;
    // The token the server sent for the notification about to be clicked, by its id.
    std::pair<uint32_t, std::string> m_activation;
    // Last, so that it ends first: a server's answer that comes later is dropped.
    base::Lifetime m_lifetime;
};

} // namespace
} // namespace gtk

std::unique_ptr<Facility> make_notification_facility() {
    return std::make_unique<gtk::NotificationFacility>();
}

} // namespace quorvane::shell
