/*
 * Hands addresses to the desktop's default handler, from two directions: the explicit "shell.open"
 * command, and links or scripts that ask the web view for a new window. Both end in
 * open_with_desktop, which tests the address before GIO sees it. The command passes a refusal or a
 * failed launch back to its caller; the new-window path drops it, as there is no caller to answer.
 */
#include "webview_shell/shell_open_facility.h"

#include <gio/gio.h>

#include "webview_shell/gtk/shell_internal.h"
#include "webview_shell/openable.h"

namespace quorvane::shell {
namespace gtk {

[[nodiscard]] Result<> open_with_desktop(const std::string& address) {
    if (!is_openable_address(address))
        return make_error("only http, https, mailto and tel addresses can be opened");
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
        return make_error(error ? error->message : "the address could not be opened");
    return {};
}

namespace {

class ShellOpenFacility final : public Facility, public WebViewAware {
public:
    std::string_view name() const override { return "shell"; }

    std::optional<CommandResult> invoke(App&, Window&, const Invocation& call) override {
        if (call.command != "shell.open")
            return std::nullopt;
        // "path" wins when a call carries both names; "url" is read only when "path" yields no
        // string.
        auto address = string_arg(call.args, "path");
        if (!address)
            address = string_arg(call.args, "url");
        if (!address)
            return CommandResult(make_error("missing required argument 'url'"));
        TRY(open_with_desktop(*address));
        return CommandResult(nlohmann::json(nullptr));
    }

    void on_webview_created(GtkShellApp&, Window&, WebKitWebView* view) override {
        // A link with target="_blank" or a window.open() lands here; the address goes to the desktop's
        // own handler and no second web view is made.
        g_signal_connect(
            view, "create",
            G_CALLBACK((+[](WebKitWebView*, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
                WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                if (uri)
                    guarded("open link", [&] {
                        if (is_openable_address(uri))
                            (void)open_with_desktop(uri);
                    });
                // Null tells WebKit that there is no new view, so the request ends here whether or
                // not the address was opened.
                return nullptr;
            })),
            nullptr);
    }
};

} // namespace
} // namespace gtk

std::unique_ptr<Facility> make_shell_open_facility() {
    return std::make_unique<gtk::ShellOpenFacility>();
}

} // namespace quorvane::shell
