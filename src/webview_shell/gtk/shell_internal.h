#pragma once

// Pieces of the GTK implementation that its files share. Nothing outside gtk/ includes this.

#include <deque>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <webkit2/webkit2.h>

#include "base/guarded.h"
#include "base/lifetime.h"
#include "base/thread_checker.h"
#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"
#include "single_instance/gio_instance.h"
#include "webview_shell/builder.h"
#include "webview_shell/dispatch.h"
#include "webview_shell/gtk/first_frame/first_frame.h"
#include "webview_shell/gtk/window/certificate_failures.h"
#include "webview_shell/gtk/window/crash_recovery.h"
#include "webview_shell/gtk/window/find_bar.h"
#include "webview_shell/gtk/window/navigation_policy.h"
#include "webview_shell/gtk/window/page_controls.h"
#include "webview_shell/gtk/window/window_downloads.h"
#include "webview_shell/gtk/window/window_geometry.h"
#include "webview_shell/held_script.h"
#include "webview_shell/shell_app.h"

namespace quorvane::shell::gtk {

class GtkShellApp;

// The toolkit side of a facility that needs to see web views (notifications, link handling).
class WebViewAware {
public:
    virtual ~WebViewAware() = default;
    virtual void on_webview_created(GtkShellApp&, Window&, WebKitWebView*) {}
};

class WebWindow final : public Window, private CrashRecovery::Host {
public:
    WebWindow(GtkShellApp& app, const WindowOptions& options);
    ~WebWindow() override;

    const std::string& label() const override { return m_label; }
    WindowState state() const override;
    Desktop desktop() const override;
    std::optional<Rect> webview_bounds() const override;
    void when_ready(std::chrono::milliseconds timeout, std::move_only_function<void(bool)> then) override;
    std::string url() const override;
    uint64_t document() const override { return m_document; }

    GtkWindow* gtk_window() const { return m_window.get(); }
    WebKitWebView* web_view() const { return m_view; }
    // The column of the window's content: a page's menu bar goes at its top, the web view below.
    GtkBox* content_column() const { return m_column; }
    const WindowOptions& options() const { return m_options; }
    // The GTK window is gone (destroyed); the object stays until the loop is idle.
    bool destroyed() const { return m_destroyed; }
    // Takes over a download that this window's web view started.
    void attach_download(WebKitDownload* download);

protected:
    bool exists() const override { return !m_destroyed; }
    Result<> show_impl() override;
    Result<> hide_impl() override;
    Result<> unminimize_impl() override;
    Result<> set_focus_impl() override;
    Result<> navigate_impl(std::string_view url) override;
    Result<> eval_impl(std::string_view script) override;
    Result<> eval_in_first_page_impl(std::string_view script) override;
    Result<> eval_in_server_page_impl(std::string_view script) override;
    Result<> eval_in_document_impl(uint64_t document, std::string_view script) override;
    Result<> dispatch_event_impl(std::string_view name, const std::optional<nlohmann::json>& detail) override;
    Result<> allow_certificate_impl(std::string_view host, std::string_view fingerprint) override;
    Result<> toggle_devtools_impl() override;
    Result<> close_impl() override;
    Result<> destroy_impl() override;
    Result<> minimize_impl() override;
    Result<> maximize_impl() override;
    Result<> unmaximize_impl() override;
    Result<> toggle_maximize_impl() override;
    Result<> center_impl() override;
    Result<> set_title_impl(std::string_view title) override;
    Result<> set_size_impl(int width, int height) override;
    Result<> set_position_impl(int x, int y) override;

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    // CrashRecovery::Host
    void document_ended() override;
    bool own_navigation_under_way() const override;
    const std::string& committed_address() const override { return m_committed_url; }
    std::string requested_address() const override;
    bool window_gone() const override { return m_destroyed; }
    void open_fallback() override;
    void load_again(const std::string& address, bool own) override;
    // The document shown has gone: with `next`, another one follows (a load committed, the web process
    // ended); otherwise the window is going.
    void end_document(bool next);
    // One of the application events about this window (app.window-shown, ...), to every page listening.
    void raise_app_event(const char* event);
    // Takes the boot frame away once the page in the view has drawn its first frame.
    void hand_over_on_first_frame();
    // Evaluates the script when the held script's page can hear it.
    void run_heard(std::optional<std::string> script);
    // Evaluates the scripts held for the server's pages that the page shown can hear now.
    void run_server_scripts();
    bool ready() const { return m_loaded && m_frames_since_load >= 2 && m_page_called; }
    // Ends the wait for readiness under way (if any) and answers it with what there is now.
    void end_ready_wait();
    void answer_ready(std::move_only_function<void(bool)> then, bool is_ready);

    struct ReadyWait {
        guint tick = 0;
        guint timer = 0;
        std::move_only_function<void(bool)> then;
    };

    GtkShellApp& m_app;
    std::string m_label;
    WindowOptions m_options;
    // Our own reference to the toplevel, beside the one GTK keeps until the window is destroyed, so the
    // object outlives a destroy that comes from outside (the display going away) while we still point at it.
    glib::RefPtr<GtkWindow> m_window;
    // Borrowed: the window's widget tree owns the view from gtk_container_add on and destroys it with
    // the window.
    WebKitWebView* m_view = nullptr;
    // Borrowed as well: the boot frame over the view until the page has drawn (the overlay holds it).
    GtkWidget* m_boot_frame = nullptr;
    // Set while the page is asked for its first frame.
    glib::RefPtr<GCancellable> m_first_frame_wait;
    GdkWindowState m_gdk_state = GdkWindowState(0);
    // The window's and the view's handlers, all of which point at this object.
    std::vector<glib::SignalConnection> m_handlers;
    bool m_destroyed = false;
    bool m_loaded = false;
    int m_frames_since_load = 0;
    bool m_page_called = false;
    // The serial of the document shown (page_documents.h); 0 once the window has gone.
    uint64_t m_document = 0;
    // What the web process calls that document (its calls carry it); 0 until its first call.
    uint64_t m_document_number = 0;
    // The address of the document shown, as it was when its load committed; "" before the first.
    std::string m_committed_url;
    HeldScript m_held;
    ServerPageScripts m_server_scripts;
    // The address the shell last sent the window to (navigate()).
    std::string m_requested_url;
    // The window's parts, made with its view and ended before it goes.
    std::unique_ptr<NavigationPolicy> m_navigation;
    std::unique_ptr<CrashRecovery> m_crash_recovery;
    std::unique_ptr<WindowDownloads> m_downloads;
    std::unique_ptr<FindBar> m_find_bar;
    GtkBox* m_column = nullptr; // owned by the window
    std::unique_ptr<PageControls> m_page_controls;
    std::unique_ptr<GeometryTracker> m_geometry;
    CertificateFailures m_certificate_failures;
    // The address whose certificate failure was just reported: its plain failure is not reported again.
    std::string m_certificate_failed_url;
    // The wait for readiness under way, if any.
    std::unique_ptr<ReadyWait> m_ready_wait;
    // GTK and WebKit are used from the UI thread only.
    base::ThreadChecker m_ui_thread;
    // Last, so that it ends first: a page's call that is answered after the window has gone is dropped.
    base::Lifetime m_lifetime;
};

class GtkShellApp final : public App, public Application {
public:
    GtkShellApp(Builder&& builder, Context context);
    ~GtkShellApp() override;

    // App
    Window* get_window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    [[nodiscard]] Result<Window*> create_window(const WindowOptions& options) override;
    void exit(int code) override;
    bool exit_requested() const override { return m_exiting; }
    base::SequencedTaskRunner& ui_runner() override;
    base::WorkerPool& workers() override { return m_workers; }
    const Context& context() const override { return m_context; }
    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void watch_readable(int fd, std::function<void()> on_ready) override;

    // Application
    int run(RunEventFn on_run_event, std::unique_ptr<instance::ClaimedInstance> claimed) override;

    // The display is gone and GDK is about to end the process on the spot: runs the final-exit
    // handling here, as the loop can no longer run (it stops the engine), and ends the process with
    // code 0, as losing an X display ends the shell. Touches nothing of GTK.
    [[noreturn]] void end_after_display_loss();

    // For the windows of this application.
    // `reply` hears the outcome on the main thread, at once or when the operation answers later.
    void dispatch(WebWindow& window, const BridgeMessage& message, Reply reply);
    void window_event(WebWindow& window, WindowEvent& event);
    void forget_window(WebWindow& window);
    // The main window the frame layer showed, for the window that takes it over; nullptr once taken.
    GtkWindow* take_first_window() { return m_first_window.release(); }
    // The web context of every window, made by the first that asks.
    WebKitWebContext* web_context();
    // The user has begun to edit in a page: spell checking starts (once; its dictionaries take a few
    // MiB and tens of milliseconds to load, which a window that is only read never pays).
    void spell_check_from_now();
    // The file-creation mask the user gave the shell. The web context's own processes run under a
    // stricter one, so that what they write is the user's alone.
    mode_t user_umask() const { return m_user_umask; }
    // The server address in effect now, and its origin when it is an https address ("" otherwise): the
    // HTTPS server whose pages are trusted.
    std::string server_address() const;
    std::string https_origin() const;
    // The check of the local server's listener for the permission set, or nullptr.
    const std::function<bool(std::string_view)>* local_listener_ours() const {
        return m_local_listener_ours ? &m_local_listener_ours : nullptr;
    }
    const std::vector<std::unique_ptr<Facility>>& facilities() const { return m_facilities; }
    template <class T>
    T* find_facility() const {
        for (const auto& facility : m_facilities)
            if (auto* found = dynamic_cast<T*>(facility.get()))
                return found;
        return nullptr;
    }

private:
    static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
    // The run event of the final exit (it stops the engine), once, for an application that was activated.
    void handle_final_exit();
    static gboolean on_exit_signal(gpointer self);
    void first_activation();
    void second_instance(std::vector<std::string> args, std::string cwd);

    Context m_context;
    std::vector<std::unique_ptr<Facility>> m_facilities;
    CommandDispatcher m_commands;
    SetupFn m_setup;
    WindowEventFn m_on_window_event;
    std::function<std::string()> m_server_address;
    WebStorage m_web_storage;
    std::function<bool(std::string_view)> m_local_listener_ours;
    RunEventFn m_on_run_event;
    // Ctrl+Q and the `app.quit` action (quit_bindings.h): the regular exit.
    std::function<void()> m_quit = [this] { exit(0); };

    glib::RefPtr<GApplication> m_application;
    glib::RefPtr<WebKitWebContext> m_web_context;
    glib::RefPtr<GtkWindow> m_first_window;
    // After the objects they are connected to, so that they are disconnected before those go.
    glib::SignalConnection m_download_started;
    glib::SignalConnection m_command_line;
    std::vector<glib::SignalConnection> m_quit_keys;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> m_windows;
    // A few threads for what may block (probes, the disk, the Secret Service); they start when needed.
    base::WorkerPool m_workers{4};
    // Windows, GTK and the loop's sources are the UI thread's alone.
    base::ThreadChecker m_ui_thread;
    // Until GTK and WebKit have looked: created before either starts.
    std::unique_ptr<instance::UiProcessWithoutGl> m_without_gl;
    mode_t m_user_umask = 022;
    int m_exit_code = 0;
    bool m_activated = false;
    bool m_spell_checking = false;
    bool m_exiting = false;
    // The final-exit handling has run (it must run once).
    bool m_exit_handled = false;
    std::vector<guint> m_signal_sources;
    // Held by the application alone; what was posted to it runs only while this is there.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Connects `handler` with data of its own, which GLib deletes with the connection: when the instance
// goes or the handler is disconnected.
template <class Data>
gulong connect_with_data(gpointer instance, const char* signal, GCallback handler, Data data) {
    return g_signal_connect_data(
        instance, signal, handler, new Data(std::move(data)),
        [](gpointer p, GClosure*) { delete static_cast<Data*>(p); }, GConnectFlags{});
}

// Memory and CPU settings of the web content (tuning.cpp).
void tune_web_context(WebKitWebContext* context);
void tune_web_view(WebKitWebView* view, WebKitSettings* settings);

// Opens an http, https, mailto or tel address with the desktop's default handler (shell_open.cpp).
[[nodiscard]] Result<> open_with_desktop(const std::string& address);

// Checks spelling in editable fields with the dictionaries of the user's languages (spell_checking.cpp).
void enable_spell_checking(WebKitWebContext* context);

// Registers the embedded pages' scheme on a web context.
void register_embedded_pages(WebKitWebContext* context, const Context& app_context);

// Makes the startup notification a later start sent the display's own, so that the next window
// presented takes the focus the launcher asked for.
void take_startup_notification(GVariant* platform_data);
// The same for a token a notification server gave with a click (X11 startup id or Wayland activation
// token).
void take_activation_token(const std::string& token);

// Makes the loss of the display (an X server or a Wayland compositor that goes away) end the
// application with the final-exit handling run (display_loss.cpp).
void exit_on_display_loss(GtkShellApp& app);
// Undoes that for an application that is going away.
void forget_display_loss(GtkShellApp& app);

} // namespace quorvane::shell::gtk
