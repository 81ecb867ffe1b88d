#include "app/main_window.h"

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "app/supervisor.h"
#include "app/window_memory.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "engine/health.h"
#include "platform/environment.h"
#include "settings/shell_state.h"

namespace quorvane::app {
namespace {

constexpr std::string_view kTitle = "Quorvane";
constexpr int kWidth = 1280;
constexpr int kHeight = 860;
constexpr int kMinWidth = 480;
constexpr int kMinHeight = 560;

// The last component of a path, or "" when it has none ("/", "..", ""). Trailing separators and "."
// components do not count as components.
std::string_view final_component(std::string_view path) {
    std::string_view last;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            last = part;
        start = end + 1;
    }
    return last == ".." ? std::string_view() : last;
}

shell::DownloadDecision on_download(shell::Window& window, const shell::DownloadEvent& event) {
    if (event.kind == shell::DownloadEvent::Kind::Finished && event.succeeded && event.path)
        (void)window.dispatch_event("quorvane:downloaded", download_finished_detail(*event.path));
    return shell::DownloadDecision::Allow;
}

shell::PermissionAnswer on_permission_request(shell::Window&, shell::PermissionKind kind) {
    // A mail page may save several attachments in a row without asking each time; everything else
    // keeps the web view's own handling.
    if (kind == shell::PermissionKind::MultipleAutomaticDownloads)
        return shell::PermissionAnswer::Grant;
    return shell::PermissionAnswer::Default;
}

} // namespace

nlohmann::json download_finished_detail(std::string_view path_bytes) {
    const std::string path = text::to_valid_utf8(path_bytes);
    return nlohmann::json{{"name", std::string(final_component(path))}, {"path", path}};
}

shell::WindowOptions main_window_options(std::string url) {
    shell::WindowOptions options;
    options.label = std::string(kMainWindowLabel);
    options.title = std::string(kTitle);
    options.url = std::move(url);
    options.width = kWidth;
    options.height = kHeight;
    options.min_width = kMinWidth;
    options.min_height = kMinHeight;
    options.resizable = true;
    options.centered = true;
    options.on_download = on_download;
    options.on_permission_request = on_permission_request;
    // A page that keeps crashing its web process ends on the boot page's connect form, where the user
    // can choose another server, instead of loading again and again.
    options.crash_fallback_url = options.url;
    options.crash_fallback_script = std::string(kBootFailedScript);
    return options;
}

shell::WindowOptions main_window_options(const shell::Context& context) {
    shell::WindowOptions options = main_window_options(context.start_url);
    // The boot page's first frame is drawn by the shell, unless a development build opens another page.
    options.boot_frame =
        !context.embedded_scheme.empty() && context.start_url.starts_with(context.embedded_scheme + ":");
    // Read as the window is made, before it is shown: a small file of the shell's own, like the settings
    // that gave the start address.
    options.geometry = kept_geometry(*settings::shell_state_for_user(platform::process_environment()));
    return options;
}

void guard_main_window_load(shell::App& app, base::LifetimeToken window, const std::string& address,
                            std::function<void(bool)> decide) {
    const auto parsed = url::parse(address);
    if (!parsed || parsed->scheme != "http" || !engine::is_local_url(*parsed)) {
        decide(true);
        return;
    }
    // The local listener may have changed hands since the engine was last seen (it ended, and another
    // user's program took the port): looked at anew for every load, off the main thread, as it reads the
    // kernel's socket tables and may ask the resolver.
    // The answer is dropped when the window that asked has gone.
    base::post_and_reply(
        app.workers(), app.ui_runner(), std::move(window),
        [parsed = *parsed] {
            return engine::local_listener_owner(engine::local_connection_addresses(parsed));
        },
        [&app, parsed = *parsed, decide = std::move(decide)](platform::ListenerOwner owner) {
            auto own = app.try_state<OwnLocalServers>();
            if (owner == platform::ListenerOwner::Other) {
                if (own)
                    own->revoke(parsed.origin());
                decide(false);
                show_boot_page(app, boot_connect_script(engine::foreign_listener_reason(parsed)));
                return;
            }
            // Nobody there: the load fails and says so; a program that takes the port meanwhile is not
            // vouched for.
            if (own) {
                if (owner == platform::ListenerOwner::Ours)
                    own->vouch(parsed.origin());
                else
                    own->revoke(parsed.origin());
            }
            decide(true);
        });
}

std::string load_failure_reason(const std::string& address, const std::string& reason) {
    const auto parsed = url::parse(address);
    const std::string where = parsed ? parsed->origin() : address;
    return "Could not reach " + where + (reason.empty() ? std::string() : ": " + reason);
}

[[nodiscard]] Result<shell::Window*> create_main_window(shell::App& app) {
    shell::WindowOptions options = main_window_options(app.context());
    remember_window(app, settings::shell_state_for_user(platform::process_environment()), options);
    // Held by the window's options, so it ends with the window.
    auto window_lifetime = std::make_shared<base::Lifetime>();
    options.guard_load = [&app, window_lifetime](const std::string& address,
                                                 std::function<void(bool)> decide) {
        guard_main_window_load(app, window_lifetime->token(), address, std::move(decide));
    };
    // Instead of the web view's error page: the connect form, with the address in effect to try again.
    options.on_load_failed = [&app](shell::Window&, const std::string& address, const std::string& reason) {
        const std::string script = boot_connect_script(load_failure_reason(address, reason));
        // Not from inside the web view's own report of the failure.
        app.post([&app, script] { show_boot_page(app, script); });
    };
    options.on_certificate_failure = [&app](shell::Window& window, const shell::CertificateFailure& failure) {
        if (auto handler = app.try_state<CertificateFailureHandler>())
            return handler->handle(window, failure);
        const std::string script =
            boot_connect_script(load_failure_reason(failure.url, "certificate: " + failure.reason));
        app.post([&app, script] { show_boot_page(app, script); });
    };
    return app.create_window(options);
}

void show_main_window(shell::App& app) {
    shell::Window* window = app.get_window(kMainWindowLabel);
    if (!window)
        return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

} // namespace quorvane::app
