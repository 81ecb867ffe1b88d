#include <nlohmann/json.hpp>

#include "url/url.h"
#include "webview_shell/bridge/protocol.h"
#include "webview_shell/gtk/shell_internal.h"
#include "webview_shell/page_documents.h"
#include "webview_shell/page_events.h"

namespace quorvane::shell::gtk {
namespace {

PermissionKind kind_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return PermissionKind::Notifications;
    return PermissionKind::Other;
}

} // namespace

WebWindow::WebWindow(GtkShellApp& app, const WindowOptions& options)
    : m_app(app), m_label(options.label), m_options(options),
      m_document(page_documents(app).next_document(options.label)) {
    GtkWidget* container = nullptr;
    // The frame layer showed the main window with its boot frame before WebKit was loaded.
    if (GtkWindow* shown = options.boot_frame ? m_app.take_first_window() : nullptr) {
        m_window = glib::RefPtr<GtkWindow>::adopt(shown);
        g_signal_handlers_disconnect_by_func(shown, reinterpret_cast<gpointer>(gtk_widget_hide_on_delete),
                                             nullptr);
        m_boot_frame = take_boot_frame(shown);
        container = content_of(shown);
        // Cleared when the frame goes, with the window or at the hand-over.
        if (m_boot_frame)
            g_object_add_weak_pointer(G_OBJECT(m_boot_frame), reinterpret_cast<gpointer*>(&m_boot_frame));
    } else {
        m_window = glib::RefPtr<GtkWindow>::adopt(make_toplevel(options));
        container = GTK_WIDGET(m_window.get());
    }
    GtkWindow* toplevel = m_window.get();

    // A close handler that fails keeps the window: closing it would lose it for good.
    m_handlers.emplace_back(toplevel, "delete-event", G_CALLBACK((guard<on_delete, TRUE>)), this);
    m_handlers.emplace_back(toplevel, "window-state-event", G_CALLBACK(guard<on_window_state>), this);
    // The application events pages may register for.
    m_handlers.emplace_back(toplevel, "show", G_CALLBACK((+[](GtkWidget*, gpointer self) {
                                static_cast<WebWindow*>(self)->raise_app_event("app.window-shown");
                            })),
                            this);
    m_handlers.emplace_back(toplevel, "hide", G_CALLBACK((+[](GtkWidget*, gpointer self) {
                                static_cast<WebWindow*>(self)->raise_app_event("app.window-hidden");
                            })),
                            this);
    m_handlers.emplace_back(toplevel, "focus-in-event",
                            G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer self) {
                                static_cast<WebWindow*>(self)->raise_app_event("app.window-focused");
                                return FALSE;
                            })),
                            this);
    m_handlers.emplace_back(toplevel, "focus-out-event",
                            G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer self) {
                                static_cast<WebWindow*>(self)->raise_app_event("app.window-blurred");
                                return FALSE;
                            })),
                            this);
    m_handlers.emplace_back(toplevel, "destroy", G_CALLBACK((+[](GtkWidget*, gpointer self) {
                                auto* window = static_cast<WebWindow*>(self);
                                window->m_destroyed = true;
                                guarded("window destroyed", [&] { window->end_document(false); });
                                guarded("window destroyed", [&] {
                                    WindowEvent event{WindowEvent::Kind::Destroyed};
                                    window->m_app.window_event(*window, event);
                                });
                                window->m_app.forget_window(*window);
                            })),
                            this);
    // The web view comes last: making it brings up WebKit (its context, the network process, the sandbox
    // and the web process), which the window, shown already by the frame layer, does not wait for.
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_app.web_context(),
                                          "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    // Development builds only: the inspector shows everything of the page, the shell's bridge included.
    webkit_settings_set_enable_developer_extras(settings, m_app.context().developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    tune_web_view(m_view, settings);
    // The find bar slides in above the page.
    m_find_bar = std::make_unique<FindBar>(m_view);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m_column = GTK_BOX(column);
    gtk_box_pack_start(GTK_BOX(column), m_find_bar->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(container), column);
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_widget_show(column);
    m_page_controls = std::make_unique<PageControls>(toplevel, m_view, *m_find_bar, m_options);
    if (m_options.on_geometry_changed)
        m_geometry = std::make_unique<GeometryTracker>(toplevel, m_options.on_geometry_changed);
    // Made before any handler of the view that uses them.
    m_navigation = std::make_unique<NavigationPolicy>(m_app, *this);
    CrashRecovery::Host& host = *this;
    m_crash_recovery = std::make_unique<CrashRecovery>(m_view, !m_options.crash_fallback_url.empty(), host);
    m_downloads = std::make_unique<WindowDownloads>(m_app, *this);

    m_handlers.emplace_back(m_view, "load-changed",
                            G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                auto* window = static_cast<WebWindow*>(self);
                                if (event == WEBKIT_LOAD_STARTED) {
                                    window->m_loaded = false;
                                    window->m_frames_since_load = 0;
                                    window->m_certificate_failed_url.clear();
                                } else if (event == WEBKIT_LOAD_COMMITTED) {
                                    window->m_page_called = false;
                                    // Calls that arrive from now on come from the new document (WebKit
                                    // hands on the web process's messages in order), and what the one
                                    // before held goes.
                                    guarded("load committed", [&] { window->end_document(true); });
                                    // From here on the view's address is the new document's, final after any
                                    // redirect; while a load is only under way it already names the next one.
                                    const char* uri = webkit_web_view_get_uri(window->m_view);
                                    guarded("load committed", [&] {
                                        window->m_committed_url = uri ? uri : "";
                                        window->m_held.committed(window->m_committed_url);
                                        window->m_page_controls->committed(window->m_committed_url);
                                    });
                                    window->m_navigation->end_own_navigation();
                                } else if (event == WEBKIT_LOAD_FINISHED) {
                                    window->m_loaded = true;
                                    guarded("first frame", [&] { window->hand_over_on_first_frame(); });
                                }
                            })),
                            this);
    m_handlers.emplace_back(
        m_view, "load-failed",
        G_CALLBACK(
            (+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) -> gboolean {
                auto* window = static_cast<WebWindow*>(self);
                window->m_navigation->end_own_navigation();
                if (!window->m_options.on_load_failed || !error || !uri)
                    return FALSE;
                if (std::exchange(window->m_certificate_failed_url, std::string()) == uri)
                    return TRUE;
                // A load given up on purpose (a newer one, a download, a link sent to the browser) is no
                // failure to tell anybody about.
                if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                    error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
                    error->domain == WEBKIT_PLUGIN_ERROR)
                    return FALSE;
                const auto parsed = url::parse(uri);
                if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
                    return FALSE;
                return guarded(
                    "load failed",
                    [&] {
                        window->m_options.on_load_failed(*window, uri, error->message ? error->message : "");
                        return TRUE;
                    },
                    FALSE);
            })),
        this);
    // Reported instead of the plain failure that follows: the user is shown the certificate.
    m_handlers.emplace_back(m_view, "load-failed-with-tls-errors",
                            G_CALLBACK((+[](WebKitWebView*, gchar* uri, GTlsCertificate* certificate,
                                            GTlsCertificateFlags errors, gpointer self) -> gboolean {
                                auto* window = static_cast<WebWindow*>(self);
                                window->m_navigation->end_own_navigation();
                                if (!window->m_options.on_certificate_failure || !uri || !certificate)
                                    return FALSE;
                                return guarded(
                                    "certificate failure",
                                    [&] {
                                        window->m_certificate_failed_url = uri;
                                        const CertificateFailure failure =
                                            window->m_certificate_failures.record(uri, certificate, errors);
                                        window->m_options.on_certificate_failure(*window, failure);
                                        return TRUE;
                                    },
                                    FALSE);
                            })),
                            this);
    // A bridge call that fails before its reply is left unhandled: WebKit then answers it with an error,
    // so the page's promise still ends.
    // Whatever ended the web process (a crash, the memory limit, the shell itself), its document is gone.
    m_handlers.emplace_back(
        m_view, "web-process-terminated",
        G_CALLBACK((+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
            auto* window = static_cast<WebWindow*>(self);
            guarded("web process ended", [&] { window->end_document(true); });
        })),
        this);
    m_handlers.emplace_back(m_view, "user-message-received", G_CALLBACK(guard<on_user_message>), this);
    m_handlers.emplace_back(m_view, "permission-request", G_CALLBACK(guard<on_permission_request>), this);
}

WebWindow::~WebWindow() {
    end_document(false);
    g_cancellable_cancel(m_first_frame_wait.get());
    // Whoever waits for the first paint hears that it did not come.
    end_ready_wait();
    if (m_boot_frame)
        g_object_remove_weak_pointer(G_OBJECT(m_boot_frame), reinterpret_cast<gpointer*>(&m_boot_frame));
    // Disconnect first: the handlers point at this object and at its parts.
    m_geometry.reset();
    m_page_controls.reset();
    m_downloads.reset();
    m_crash_recovery.reset();
    m_navigation.reset();
    m_handlers.clear();
    if (m_window) {
        if (!m_destroyed)
            gtk_widget_destroy(GTK_WIDGET(m_window.get()));
    }
}

void WebWindow::hand_over_on_first_frame() {
    if (!m_boot_frame)
        return;
    // A wait for an earlier document ends unanswered: its document is gone.
    if (m_first_frame_wait)
        g_cancellable_cancel(m_first_frame_wait.get());
    m_first_frame_wait = glib::RefPtr<GCancellable>::adopt(g_cancellable_new());
    // The bridge extension answers at the page's second animation frame: the first one's rendering
    // (with the page's images, which the load waited for) has been drawn and sent to this process by
    // then, ahead of the answer on the same channel. Asked as a message rather than as a script whose
    // result comes back, which would keep a JavaScript engine running in this process for it.
    webkit_web_view_send_message_to_page(
        m_view, webkit_user_message_new(bridge::kFirstFrameMessage, nullptr), m_first_frame_wait.get(),
        [](GObject* view, GAsyncResult* result, gpointer data) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(WebKitUserMessage) reply =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return; // the window is gone, or a later document asked again
            auto* self = static_cast<WebWindow*>(data);
            self->m_first_frame_wait.reset();
            if (!self->m_boot_frame)
                return;
            // Without an answer while another document loads (a navigation, a page loaded again after
            // its web process ended) the hand-over waits for that one. Without an answer otherwise
            // (no extension in the web process to give one) the page is shown as it is rather than
            // never.
            if (!reply && webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)))
                return;
            guarded("first frame", [&] { gtk_widget_destroy(self->m_boot_frame); });
        },
        this);
}

Result<> WebWindow::allow_certificate_impl(std::string_view host, std::string_view fingerprint) {
    return m_certificate_failures.allow(m_app.web_context(), host, fingerprint);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    self->m_app.window_event(*self, event);
    return event.close_prevented ? TRUE : FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<WebWindow*>(data)->m_gdk_state = event->new_window_state;
    return FALSE;
}

gboolean WebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kEditingMessage) == 0) {
        self->m_app.spell_check_from_now();
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kInvokeMessage) != 0)
        return FALSE;
    self->m_page_called = true;
    self->run_heard(self->m_held.page_called());
    self->run_server_scripts();
    GVariant* params = webkit_user_message_get_parameters(message);
    // The message is kept until its answer goes, which may be after this handler has returned; an
    // answer that comes once the window is gone is dropped with it.
    struct PendingReply {
        glib::RefPtr<WebKitUserMessage> message;
        bool sent = false;
        void send(const CommandResult& result) {
            if (std::exchange(sent, true))
                return;
            const std::string payload =
                result ? result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                       : result.error().message;
            webkit_user_message_send_reply(
                message.get(), webkit_user_message_new(bridge::kReplyMessage,
                                                       g_variant_new(bridge::kReplySignature,
                                                                     result.has_value(), payload.c_str())));
        }
    };
    auto pending =
        std::make_shared<PendingReply>(PendingReply{glib::RefPtr<WebKitUserMessage>::ref(message)});
    auto send_reply = [pending](const CommandResult& result) { pending->send(result); };
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::kInvokeSignature))) {
        send_reply(make_error("malformed call"));
        return TRUE;
    }
    // Taken without copies (valid while the message lives): the arguments are looked at only once the
    // caller has been admitted and their size allowed.
    const char* command = nullptr;
    const char* args_json = nullptr;
    const char* document_url = nullptr;
    gboolean top_frame = FALSE;
    guint64 number = 0;
    g_variant_get(params, "(&s&s&sbt)", &command, &args_json, &document_url, &top_frame, &number);
    // The first call of the window's document tells what the web process calls it, for deliveries.
    if (self->m_document_number == 0)
        self->m_document_number = number;
    const BridgeMessage call{command, args_json, document_url, top_frame != FALSE, self->m_document};
    try {
        self->m_app.dispatch(*self, call, [pending, alive = self->m_lifetime.token()](CommandResult result) {
            if (alive.alive())
                pending->send(result);
        });
    } catch (const std::exception& e) {
        send_reply(make_error(std::string("internal error: ") + e.what()));
    }
    return TRUE;
}

gboolean WebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (!self->m_options.on_permission_request)
        return FALSE;
    switch (self->m_options.on_permission_request(*self, kind_of(request))) {
    case PermissionAnswer::Grant:
        webkit_permission_request_allow(request);
        return TRUE;
    case PermissionAnswer::Deny:
        webkit_permission_request_deny(request);
        return TRUE;
    case PermissionAnswer::Default:
        return FALSE;
    }
    return FALSE;
}

void WebWindow::end_document(bool next) {
    PageDocuments& documents = page_documents(m_app);
    m_document_number = 0;
    if (next)
        m_document = documents.next_document(m_label);
    else if (m_document != 0)
        documents.gone(DocumentRef{m_label, std::exchange(m_document, 0)});
}

void WebWindow::raise_app_event(const char* event) {
    guarded("window event", [&] { page_events(m_app).emit(event, nlohmann::json{{"window", m_label}}); });
}

Result<> WebWindow::dispatch_event_impl(std::string_view name, const std::optional<nlohmann::json>& detail) {
    TRY(eval_impl(shell_event_script(name, detail)));
    page_events(m_app).emit(name, detail.value_or(nlohmann::json(nullptr)), m_label);
    return {};
}

Result<> WebWindow::eval_in_document_impl(uint64_t document, std::string_view script) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    if (document == 0 || document != m_document)
        return make_error("the document is gone");
    // Only a document that has called the shell can have asked for anything.
    if (m_document_number == 0)
        return make_error("the document has not called the shell");
    webkit_web_view_send_message_to_page(
        m_view,
        webkit_user_message_new(
            bridge::kDeliverMessage,
            g_variant_new(bridge::kDeliverSignature, m_document_number, std::string(script).c_str())),
        nullptr, nullptr, nullptr);
    return {};
}

void WebWindow::document_ended() {
    m_held.document_ended();
}

bool WebWindow::own_navigation_under_way() const {
    return m_navigation->own_navigation();
}

std::string WebWindow::requested_address() const {
    return m_requested_url.empty() ? m_options.url : m_requested_url;
}

void WebWindow::open_fallback() {
    run_heard(m_held.hold(m_options.crash_fallback_url, m_options.crash_fallback_script));
    // A navigation of the shell's own, like the first load of the page.
    (void)navigate(m_options.crash_fallback_url);
}

void WebWindow::load_again(const std::string& address, bool own) {
    if (own) {
        (void)navigate(address);
        return;
    }
    m_navigation->start_load(address, false);
}

void WebWindow::run_heard(std::optional<std::string> script) {
    if (script && !script->empty())
        (void)eval(*script);
}

void WebWindow::run_server_scripts() {
    for (const std::string& script :
         m_server_scripts.take_if_heard(m_committed_url, m_page_called, m_app.server_address()))
        (void)eval(script);
}

void WebWindow::attach_download(WebKitDownload* download) {
    m_downloads->attach(download);
}

Result<> WebWindow::show_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    return {};
}
Result<> WebWindow::hide_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
    return {};
}
Result<> WebWindow::unminimize_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_deiconify(m_window.get());
    return {};
}
Result<> WebWindow::set_focus_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_present(m_window.get());
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}
Result<> WebWindow::navigate_impl(std::string_view address) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    m_requested_url = address;
    m_navigation->start_load(m_requested_url, true);
    return {};
}
Result<> WebWindow::eval_impl(std::string_view script) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
}
Result<> WebWindow::close_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_close(m_window.get());
    return {};
}
Result<> WebWindow::eval_in_first_page_impl(std::string_view script) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    run_heard(m_held.hold(m_options.url, std::string(script)));
    return {};
}
Result<> WebWindow::eval_in_server_page_impl(std::string_view script) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    m_server_scripts.hold(std::string(script));
    run_server_scripts();
    return {};
}
Result<> WebWindow::destroy_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_widget_destroy(GTK_WIDGET(m_window.get()));
    return {};
}
Result<> WebWindow::minimize_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_iconify(m_window.get());
    return {};
}
Result<> WebWindow::maximize_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_maximize(m_window.get());
    return {};
}
Result<> WebWindow::unmaximize_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_unmaximize(m_window.get());
    return {};
}
Result<> WebWindow::toggle_maximize_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    return gtk_window_is_maximized(m_window.get()) ? unmaximize_impl() : maximize_impl();
}
Result<> WebWindow::center_impl() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_set_position(m_window.get(), GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_position(m_window.get(), GTK_WIN_POS_NONE);
    return {};
}
Result<> WebWindow::set_title_impl(std::string_view title) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_set_title(m_window.get(), std::string(title).c_str());
    return {};
}
Result<> WebWindow::set_size_impl(int width, int height) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_resize(m_window.get(), width, height);
    return {};
}
Result<> WebWindow::set_position_impl(int x, int y) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    gtk_window_move(m_window.get(), x, y);
    return {};
}

void WebWindow::when_ready(std::chrono::milliseconds timeout, std::move_only_function<void(bool)> then) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    // A wait asked for again replaces the one under way, which hears what there is now.
    if (m_ready_wait)
        end_ready_wait();
    if (m_destroyed || ready()) {
        answer_ready(std::move(then), ready());
        return;
    }
    m_ready_wait = std::make_unique<ReadyWait>();
    m_ready_wait->then = std::move(then);
    // The tick callback keeps the frame clock running, so it is there only while somebody waits.
    // Two frames after the load has finished: the first may still carry the previous content, the second
    // shows what the page drew. A page's module script may run only after the load has finished, so a
    // page that talks to the shell is ready once its first call has arrived.
    m_ready_wait->tick = gtk_widget_add_tick_callback(
        GTK_WIDGET(m_view),
        [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
            auto* window = static_cast<WebWindow*>(self);
            if (window->m_loaded && window->m_frames_since_load < 1000)
                ++window->m_frames_since_load;
            if (window->ready())
                guarded("first paint", [&] { window->end_ready_wait(); });
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    m_ready_wait->timer = g_timeout_add(
        static_cast<guint>(std::max<std::int64_t>(timeout.count(), 0)),
        [](gpointer self) -> gboolean {
            auto* window = static_cast<WebWindow*>(self);
            // The source ends with this call: nothing is left to remove.
            window->m_ready_wait->timer = 0;
            guarded("first paint", [&] { window->end_ready_wait(); });
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebWindow::end_ready_wait() {
    std::unique_ptr<ReadyWait> wait = std::move(m_ready_wait);
    if (!wait)
        return;
    if (!m_destroyed)
        gtk_widget_remove_tick_callback(GTK_WIDGET(m_view), wait->tick);
    if (wait->timer)
        g_source_remove(wait->timer);
    answer_ready(std::move(wait->then), ready());
}

void WebWindow::answer_ready(std::move_only_function<void(bool)> then, bool is_ready) {
    // At a later turn of the loop, never from inside the caller or a frame-clock callback.
    auto held = std::make_shared<std::move_only_function<void(bool)>>(std::move(then));
    m_app.post([held, is_ready] { (*held)(is_ready); });
}

std::string WebWindow::url() const {
    return m_committed_url;
}

} // namespace quorvane::shell::gtk
