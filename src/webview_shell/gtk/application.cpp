#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/log.h"
#include "base/unique_fd.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "single_instance/lock_file_instance.h"
#include "url/url.h"
#include "webview_shell/dispatch.h"
#include "webview_shell/gtk/main_loop_task_runner.h"
#include "webview_shell/gtk/quit_bindings.h"
#include "webview_shell/gtk/shell_internal.h"
#include "webview_shell/page_events.h"
#include "webview_shell/single_instance_facility.h"

namespace quorvane::shell {

namespace gtk {
namespace {

constexpr const char* kCookieStoreFile = "cookies.sqlite";

// Made before WebKit makes them, without permissions for group or others; "" when it cannot be made.
std::string prepare_private_folder(const std::filesystem::path& dir) {
    if (auto made = platform::create_directories(dir, std::filesystem::perms::owner_all); !made) {
        log::warning(log::kShell, "web storage: " + made.error().message);
        return {};
    }
    return dir.string();
}

// Moves WebKit's data from where an earlier version kept it, once: only a real folder of the user's
// own, and only while nothing is at the new place.
void move_earlier_data(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat st;
    if (from.empty() || ::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if (auto parent = platform::create_directories(to.parent_path(), std::filesystem::perms::owner_all);
        !parent)
        return;
    if (auto moved = platform::rename_unless_taken(from, to); !moved)
        log::warning(log::kShell, "web storage: " + moved.error().message);
}

} // namespace

GtkShellApp::GtkShellApp(Builder&& builder, Context context)
    : m_context(std::move(context)), m_facilities(std::move(builder.m_facilities)),
      m_commands(std::move(builder.m_commands)), m_setup(std::move(builder.m_setup)),
      m_on_window_event(std::move(builder.m_on_window_event)),
      m_server_address(std::move(builder.m_server_address)), m_web_storage(std::move(builder.m_web_storage)),
      m_local_listener_ours(std::move(builder.m_local_listener_ours)) {}

GtkShellApp::~GtkShellApp() {
    forget_display_loss(*this);
    for (guint source : m_signal_sources)
        g_source_remove(source);
    // The windows go before the web context and the application they belong to.
    m_windows.clear();
}

Window* GtkShellApp::get_window(std::string_view label) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> GtkShellApp::window_labels() const {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows)
        if (!window->destroyed())
            labels.push_back(label);
    return labels;
}

void GtkShellApp::spell_check_from_now() {
    if (std::exchange(m_spell_checking, true) || !m_web_context)
        return;
    enable_spell_checking(m_web_context.get());
}

WebKitWebContext* GtkShellApp::web_context() {
    if (m_web_context)
        return m_web_context.get();
    if (!m_web_storage.data.empty())
        move_earlier_data(m_web_storage.earlier_data, m_web_storage.data);
    const std::string data_dir = m_web_storage.data.empty() ? "" : prepare_private_folder(m_web_storage.data);
    const std::string cache_dir =
        m_web_storage.cache.empty() ? "" : prepare_private_folder(m_web_storage.cache);
    g_autoptr(WebKitWebsiteDataManager) data =
        data_dir.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                              cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
    m_web_context =
        glib::RefPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data));
    if (m_without_gl)
        m_without_gl->web_context_made();

    // Web content runs in WebKit's bubblewrap sandbox; the bridge extension is the one piece of ours
    // loaded into it.
    webkit_web_context_set_sandbox_enabled(m_web_context.get(), TRUE);
    if (auto exe_dir = platform::executable_dir()) {
        const auto extensions = *exe_dir / "webkit-extensions";
        webkit_web_context_set_web_extensions_directory(m_web_context.get(), extensions.c_str());
    }
    tune_web_context(m_web_context.get());
    register_embedded_pages(m_web_context.get(), m_context);

    // WebKit's network process writes the cookie store, the site data and the cache, and it takes the
    // file-creation mask the shell has when it starts, which is when the cookie store is set: under
    // this mask, all it creates is the user's alone. The user's own mask is back at once, for the
    // engine and the rest of the shell; downloads, which the network process writes too, get the
    // user's modes when they finish.
    m_user_umask = ::umask(S_IRWXG | S_IRWXO);
    if (!data_dir.empty()) {
        // Without a store of their own, cookies live only as long as the network process.
        g_autofree gchar* cookies = g_build_filename(data_dir.c_str(), kCookieStoreFile, nullptr);
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                     cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    ::umask(m_user_umask);
    // What earlier runs left there with wider modes is narrowed in the background.
    std::vector<std::filesystem::path> folders;
    for (const std::string& folder : {data_dir, cache_dir})
        if (!folder.empty())
            folders.emplace_back(folder);
    m_workers.post([folders = std::move(folders)] {
        for (const auto& folder : folders)
            if (auto restricted = platform::restrict_to_owner(folder); !restricted)
                log::warning(log::kShell, "web storage: " + restricted.error().message);
    });

    m_download_started = glib::SignalConnection(
        m_web_context.get(), "download-started",
        G_CALLBACK((+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
            auto* self = static_cast<GtkShellApp*>(data);
            WebKitWebView* view = webkit_download_get_web_view(download);
            for (auto& [label, window] : self->m_windows)
                if (window->web_view() == view)
                    return guarded("download", [&] { window->attach_download(download); });
        })),
        this);
    return m_web_context.get();
}

Result<Window*> GtkShellApp::create_window(const WindowOptions& options) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    if (options.label.empty())
        return make_error("a window needs a label");
    if (m_windows.contains(options.label))
        return make_error("a window labelled '" + options.label + "' already exists");
    auto window = std::make_unique<WebWindow>(*this, options);
    if (!window->gtk_window() || !window->web_view())
        return make_error("the window could not be created");
    WebWindow* raw = window.get();
    m_quit_keys.push_back(bind_quit_key(raw->gtk_window(), &m_quit));
    m_windows.emplace(options.label, std::move(window));
    for (const auto& facility : m_facilities)
        if (auto* aware = dynamic_cast<WebViewAware*>(facility.get()))
            aware->on_webview_created(*this, *raw, raw->web_view());
    (void)raw->navigate(options.url);
    return raw;
}

void GtkShellApp::forget_window(WebWindow& window) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    auto it = m_windows.find(window.label());
    if (it != m_windows.end() && it->second.get() == &window) {
        // The GTK window is gone already; keep the object until the loop is idle, since the caller is one
        // of its own signal handlers.
        WebWindow* raw = it->second.release();
        m_windows.erase(it);
        g_idle_add_once([](gpointer p) { delete static_cast<WebWindow*>(p); }, raw);
    }
}

void GtkShellApp::window_event(WebWindow& window, WindowEvent& event) {
    if (m_on_window_event)
        m_on_window_event(window, event);
}

std::string GtkShellApp::server_address() const {
    return m_server_address ? m_server_address() : std::string();
}

std::string GtkShellApp::https_origin() const {
    const auto parsed = url::parse(server_address());
    return parsed && parsed->scheme == "https" ? parsed->origin() : std::string();
}

void GtkShellApp::dispatch(WebWindow& window, const BridgeMessage& message, Reply reply) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    dispatch_message(*this, window, message, window.url(), m_context.permissions, https_origin(), m_commands,
                     m_facilities, std::move(reply), local_listener_ours());
}

void GtkShellApp::exit(int code) {
    m_exit_code = code;
    if (m_exiting)
        return;
    m_exiting = true;
    // Pages hear it while they still can; what they do with it cannot hold the exit up.
    page_events(*this).emit("app.exit-requested", nullptr);
    if (m_on_run_event)
        m_on_run_event(*this, RunEvent::ExitRequested);
    if (m_application)
        g_application_quit(m_application.get());
}

base::SequencedTaskRunner& GtkShellApp::ui_runner() {
    return main_loop_task_runner();
}

namespace {

struct Posted {
    std::weak_ptr<int> alive;
    std::function<void()> task;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    if (!posted->alive.expired())
        guarded("posted task", [&] { posted->task(); });
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<Posted*>(data);
}

} // namespace

void GtkShellApp::post(std::function<void()> task) {
    // Through the UI thread's one runner, so that tasks posted either way run in the order of posting.
    main_loop_task_runner().post([alive = std::weak_ptr<int>(m_alive), task = std::move(task)] {
        if (!alive.expired())
            guarded("posted task", [&] { task(); });
    });
}

void GtkShellApp::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
                       run_posted, new Posted{m_alive, std::move(task)}, delete_posted);
}

void GtkShellApp::watch_readable(int fd, std::function<void()> on_ready) {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    base::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy) {
        // Nothing to watch: the caller hears at once, as for a process that has ended.
        post(std::move(on_ready));
        return;
    }
    GSource* source =
        g_unix_fd_source_new(copy.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    // The copy lives as long as the source watching it.
    struct Watched {
        Posted posted;
        base::UniqueFd fd;
    };
    g_source_set_callback(source, G_SOURCE_FUNC(+[](int, GIOCondition, gpointer data) -> gboolean {
                              return run_posted(&static_cast<Watched*>(data)->posted);
                          }),
                          new Watched{{m_alive, std::move(on_ready)}, std::move(copy)},
                          [](gpointer data) { delete static_cast<Watched*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

gboolean GtkShellApp::on_exit_signal(gpointer self) {
    // A terminal's Ctrl+C, a logout or `kill` ends the shell the regular way, so the final-exit handling
    // (which stops the engine) always runs.
    guarded("exit signal", [&] { static_cast<GtkShellApp*>(self)->exit(0); });
    return G_SOURCE_CONTINUE;
}

int GtkShellApp::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    auto* app = static_cast<GtkShellApp*>(self);
    // A first start that fails this way ends the application with code 1, as a failed setup does.
    bool first = false;
    return guarded(
        "command line",
        [&] {
            int argc = 0;
            g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
            std::vector<std::string> args(argv, argv + argc);
            const gchar* cwd = g_application_command_line_get_cwd(command_line);
            if (!app->m_activated && !g_application_command_line_get_is_remote(command_line)) {
                first = true;
                app->first_activation();
                return app->m_exit_code;
            }
            // The launcher's startup notification, so that the window the callback brings forward gets
            // the focus the person who started it expects.
            if (g_autoptr(GVariant) platform = g_application_command_line_get_platform_data(command_line))
                take_startup_notification(platform);
            app->second_instance(std::move(args), cwd ? cwd : "");
            // The second start ends with code 0 once its arguments are delivered.
            return 0;
        },
        [&] {
            if (!first)
                return 0;
            app->exit(1);
            return 1;
        });
}

void GtkShellApp::second_instance(std::vector<std::string> args, std::string cwd) {
    if (auto* guard = find_facility<SingleInstanceFacility>(); guard && guard->callback())
        guard->callback()(*this, args, cwd);
}

void GtkShellApp::first_activation() {
    QV_ASSERT_ON_THREAD(m_ui_thread);
    m_activated = true;
    // The shell lives on with every window hidden; only an exit request ends it.
    g_application_hold(m_application.get());
    for (const auto& facility : m_facilities) {
        if (auto attached = facility->attach(*this); !attached) {
            log::error(log::kShell, "error while starting " + std::string(facility->name()) + ": " +
                                        attached.error().message);
            exit(1);
            return;
        }
    }
    // The setup goes on from the loop's own turns; this handler returns at once.
    m_setup(*this, [this, alive = std::weak_ptr<int>(m_alive)](Result<> result) {
        if (alive.expired())
            return;
        if (!result) {
            log::error(log::kShell, "error while running setup: " + result.error().message);
            exit(1);
            return;
        }
        if (m_on_run_event && !m_exiting)
            m_on_run_event(*this, RunEvent::Ready);
    });
}

int GtkShellApp::run(RunEventFn on_run_event, std::unique_ptr<instance::ClaimedInstance> claimed) {
    m_on_run_event = std::move(on_run_event);
    m_without_gl = std::move(claimed->without_gl);
    m_application = std::move(claimed->application);
    std::unique_ptr<instance::FallbackInstanceLock> fallback = std::move(claimed->fallback);
    m_first_window = glib::RefPtr<GtkWindow>::adopt(GTK_WINDOW(claimed->first_window.release()));

    // The claim registered the application and the frame layer opened the display: what is left of the
    // first start's start-up is done here, before the loop runs.
    guarded("startup", [&] { exit_on_display_loss(*this); });
    m_command_line =
        glib::SignalConnection(m_application.get(), "command-line", G_CALLBACK(on_command_line), this);
    add_quit_action(m_application.get(), &m_quit);
    // Later starts that came while the window layer was loading are answered as if they came now.
    if (claimed->held_command_lines)
        for (auto& line : claimed->held_command_lines->release())
            g_application_command_line_set_exit_status(
                line.get(), on_command_line(m_application.get(), line.get(), this));
    if (fallback)
        fallback->listen([this](instance::InstanceStart start) {
            second_instance(std::move(start.arguments), std::move(start.working_folder));
        });
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        m_signal_sources.push_back(g_unix_signal_add(signal, on_exit_signal, this));

    char* argv[] = {const_cast<char*>(m_context.executable_name.c_str()), nullptr};
    const int status = g_application_run(m_application.get(), 1, argv);
    // The final-exit handling may block for a few seconds (stopping the engine gives it time to shut
    // down). The loop no longer runs, so nothing could paint: the windows leave the screen first rather
    // than stand there unanswering.
    for (auto& [label, window] : m_windows)
        if (GtkWindow* gtk_window = window->gtk_window())
            gtk_widget_hide(GTK_WIDGET(gtk_window));
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
    handle_final_exit();
    return m_activated ? m_exit_code : status;
}

void GtkShellApp::handle_final_exit() {
    if (m_on_run_event && m_activated && !std::exchange(m_exit_handled, true))
        m_on_run_event(*this, RunEvent::Exit);
}

void GtkShellApp::end_after_display_loss() {
    // Asking to exit only quits the application's loop, which touches nothing of the display.
    exit(0);
    handle_final_exit();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace gtk
} // namespace quorvane::shell
