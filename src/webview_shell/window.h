#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "url/url.h"
#include "webview_shell/window_geometry.h"

namespace quorvane::shell {

// What a web view reports about a download, in order: one Started, then one Finished.
struct DownloadEvent {
    enum class Kind { Started, Finished };
    Kind kind;
    std::string url;
    // Finished: whether it succeeded, and the saved file's path as the file system spells it (bytes).
    bool succeeded = false;
    std::optional<std::string> path;
};

enum class DownloadDecision { Allow, Deny };

// Permission kinds a page can ask for. Only the ones the shell decides on are named.
enum class PermissionKind { MultipleAutomaticDownloads, Notifications, Other };
enum class PermissionAnswer { Grant, Deny, Default };

// How far the window manager's frame (title bar, borders) reaches beyond the client area on each side.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// The client area grown by the frame around it, in logical pixels like every rectangle here (device
// pixels divided by the scale factor). Negative extents, which no window manager means, count as none.
inline Rect outer_bounds(const Rect& inner, const FrameExtents& frame) {
    const auto grow = [](int extent) { return extent > 0 ? extent : 0; };
    return Rect{inner.x - grow(frame.left), inner.y - grow(frame.top),
                inner.width + grow(frame.left) + grow(frame.right),
                inner.height + grow(frame.top) + grow(frame.bottom)};
}

struct WindowState {
    std::string title;
    // The client area and the window with its frame, on the desktop; without a window manager (or with
    // one that draws no frame) both are the same. No position where the display does not tell a client
    // where its window is (Wayland): the sizes only are known.
    Rect inner, outer;
    bool position_known = true;
    double scale_factor = 1.0;
    bool visible = false, minimized = false, maximized = false, focused = false;
    bool fullscreen = false, decorated = true, resizable = true, maximizable = true, minimizable = true,
         closable = true, enabled = true, always_on_top = false;
    // Whether the window is drawn dark, as the desktop's preference and theme make it.
    bool dark = false;
};

// One monitor of the desktop: its name as the display reports it ("" when it has none), where it is,
// the part of it that panels and docks leave to windows, and its scale factor.
struct Monitor {
    std::string name;
    Rect bounds, work_area;
    int scale_factor = 1;
};

// The monitors as the window sees them, and where the pointer is.
struct Desktop {
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary; // the display names none on some setups
    std::optional<std::size_t> current; // the one the window is mostly on
    // Wayland does not tell a client where the pointer is.
    std::optional<Point> cursor;
};

// The first monitor whose bounds hold the point (its right and bottom edges excluded), if any.
inline std::optional<std::size_t> monitor_at(const std::vector<Monitor>& monitors, int x, int y) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& b = monitors[i].bounds;
        if (x >= b.x && y >= b.y && x - b.x < b.width && y - b.y < b.height)
            return i;
    }
    return std::nullopt;
}

// A top-frame load that failed because the server's certificate did not verify, with what the user
// needs to judge it. Texts as the certificate carries them; the fingerprint is the SHA-256 of the
// certificate's DER bytes, as colon-separated upper-case hex pairs.
struct CertificateFailure {
    std::string url;
    std::string host;
    std::string reason; // "expired", "untrusted issuer", "wrong host", ... joined by ", "
    std::string subject;
    std::string issuer;
    std::string not_before; // ISO 8601, empty when the certificate does not say
    std::string not_after;
    std::string fingerprint;
};

class Window;

// The DOM form of a window event of the shell's own: window.dispatchEvent(new CustomEvent('<name>'))
// with {detail: <detail>} when there is one. `name` is the shell's own constant.
inline std::string shell_event_script(std::string_view name, const std::optional<nlohmann::json>& detail) {
    std::string script = "window.dispatchEvent(new CustomEvent('" + std::string(name) + "'";
    if (detail)
        script += ",{detail:" + detail->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    return script + "))";
}

// Everything needed to create a window with its web view.
struct WindowOptions {
    std::string label;
    std::string title;
    std::string url; // first page
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool resizable = true;
    bool centered = false;
    std::function<DownloadDecision(Window&, const DownloadEvent&)> on_download;
    std::function<PermissionAnswer(Window&, PermissionKind)> on_permission_request;
    // When the page's web content process ends unexpectedly the window loads its page again; after the
    // third time within a minute it opens this page instead, and loads it again ever later if it keeps
    // ending (CrashBackoff), so a page that crashes on every load does not keep the window in a loop;
    // once that page can hear it (its script has called the shell) it evaluates the script in it.
    // Empty: the window keeps reloading, ever later.
    std::string crash_fallback_url;
    std::string crash_fallback_script;
    // Asked before each load the window starts itself (navigate(), the load that brings a page back
    // after its web process ended) and before a document that a page navigated the top frame to is
    // shown: calls `decide` once on the main thread, now or later, with whether the address may be
    // loaded; one that may not is dropped, and the guard shows the window something else. A later load
    // of the window's own makes an earlier one still to be decided do nothing. Unset: everything goes.
    std::function<void(const std::string& url, std::function<void(bool allowed)> decide)> guard_load;
    // The top frame's document could not be loaded at all (no connection, an unknown name, a TLS
    // failure): the http or https address and the web view's reason, in place of the web view's own
    // error page. Loads that were cancelled or stopped by a policy (a download, a link for the browser)
    // are not reported.
    std::function<void(Window&, const std::string& url, const std::string& reason)> on_load_failed;
    // The top frame's https document failed certificate verification: reported here instead of
    // on_load_failed. The window keeps the certificate until the next such failure for that host, so
    // that allow_certificate can accept exactly that one.
    std::function<void(Window&, const CertificateFailure&)> on_certificate_failure;
    // The window opens on the embedded boot page: it takes over the window the start showed before the
    // web machinery was loaded, with that page's first frame drawn by the shell (background and logo),
    // which gives way to the web view once the page has drawn its own, so the window is never blank
    // while web content starts. Without such a window it opens as any other.
    bool boot_frame = false;
    // The geometry the window had when it was last used, fitted to the monitors there are now
    // (place_window) when it opens; none: width and height, centred when `centered`.
    std::optional<SavedGeometry> geometry;
    // Hears the window's geometry a moment after it has stopped changing (moves, resizes, maximising),
    // on the main thread, to keep it for the next start.
    std::function<void(const SavedGeometry&)> on_geometry_changed;
    // The zoom level the user chose last for pages of a server origin, and the one they choose now (the
    // shell's own zoom keys, never a page). Unset: every page opens at 100 % and nothing is kept.
    std::function<std::optional<double>(const std::string& origin)> zoom_for_origin;
    std::function<void(const std::string& origin, double level)> on_zoom_changed;
};

// A window with one web view. Every operation runs on the main thread and reports failure as an error
// rather than pretending to succeed. The public operations make the checks every window needs (the
// window still exists, the arguments make sense) and then leave the work to the *_impl functions of
// the window at hand, so every window (the toolkit's, a test's fake) refuses the same things.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    [[nodiscard]] Result<> show() {
        return checked([&] { return show_impl(); });
    }
    [[nodiscard]] Result<> hide() {
        return checked([&] { return hide_impl(); });
    }
    [[nodiscard]] Result<> unminimize() {
        return checked([&] { return unminimize_impl(); });
    }
    [[nodiscard]] Result<> set_focus() {
        return checked([&] { return set_focus_impl(); });
    }
    // A text that is not an absolute URL is refused here: a web view takes anything and fails later,
    // where the caller would not hear of it.
    [[nodiscard]] Result<> navigate(std::string_view url) {
        if (!url::parse(url))
            return make_error("cannot navigate to '" + std::string(url) + "': not a URL");
        return checked([&] { return navigate_impl(url); });
    }
    // Runs script in the top frame of the page; the result is never read.
    [[nodiscard]] Result<> eval(std::string_view script) {
        return checked([&] { return eval_impl(script); });
    }
    // A window event of the shell's own (quorvane:downloaded, quorvane:view, ...): dispatched in the page
    // shown as that DOM event (shell_event_script), and handed to the page listeners of that name in the
    // window's document and to the shell's subscribers (page_events.h), so that both always go together.
    [[nodiscard]] Result<> dispatch_event(std::string_view name,
                                          const std::optional<nlohmann::json>& detail = std::nullopt) {
        return checked([&] { return dispatch_event_impl(name, detail); });
    }
    // Runs script in the top frame of the window's document `document` (its serial, as Invocation carries
    // it) only: dropped, with an error, when that document is no longer the one shown, and never run in
    // the document that replaced it.
    [[nodiscard]] Result<> eval_in_document(uint64_t document, std::string_view script) {
        return checked([&] { return eval_in_document_impl(document, script); });
    }
    // The serial of the document shown now (see page_documents.h); 0 for a window that counts none.
    virtual uint64_t document() const { return 0; }
    // Runs script in the window's first page (the address it was created with) once that page can hear
    // it: when its script has made its first call to the shell, which may be long after it has painted
    // on a busy machine. Exactly once, and never in another document: the script is dropped when the
    // window commits another address first. A later call replaces a script still held.
    [[nodiscard]] Result<> eval_in_first_page(std::string_view script) {
        return checked([&] { return eval_in_first_page_impl(script); });
    }

    // Runs script once in a page of the server in effect, once one is shown and can hear it (its script
    // has called the shell): at once when the page shown now can; otherwise it is held, after the
    // scripts held before it, until such a page has called.
    [[nodiscard]] Result<> eval_in_server_page(std::string_view script) {
        return checked([&] { return eval_in_server_page_impl(script); });
    }

    // Accepts, for `host` and for the rest of the run, the certificate of the last failure this window
    // reported for that host, only when its fingerprint is `fingerprint`. Nothing else is accepted.
    [[nodiscard]] Result<> allow_certificate(std::string_view host, std::string_view fingerprint) {
        return checked([&] { return allow_certificate_impl(host, fingerprint); });
    }

    // Further window operations that pages may ask for (most of them are refused by the permission set).
    [[nodiscard]] Result<> close() {
        return checked([&] { return close_impl(); });
    }
    [[nodiscard]] Result<> destroy() {
        return checked([&] { return destroy_impl(); });
    }
    [[nodiscard]] Result<> minimize() {
        return checked([&] { return minimize_impl(); });
    }
    [[nodiscard]] Result<> maximize() {
        return checked([&] { return maximize_impl(); });
    }
    [[nodiscard]] Result<> unmaximize() {
        return checked([&] { return unmaximize_impl(); });
    }
    [[nodiscard]] Result<> toggle_maximize() {
        return checked([&] { return toggle_maximize_impl(); });
    }
    [[nodiscard]] Result<> center() {
        return checked([&] { return center_impl(); });
    }
    [[nodiscard]] Result<> set_title(std::string_view title) {
        return checked([&] { return set_title_impl(title); });
    }
    [[nodiscard]] Result<> set_size(int width, int height) {
        if (width <= 0 || height <= 0)
            return make_error("size must be positive");
        return checked([&] { return set_size_impl(width, height); });
    }
    [[nodiscard]] Result<> set_position(int x, int y) {
        return checked([&] { return set_position_impl(x, y); });
    }
    virtual WindowState state() const = 0;
    // The monitors there are and the pointer; none where the window cannot see the display.
    virtual Desktop desktop() const { return {}; }
    // The web view's area within the window's client area; none when the window has no view to show.
    virtual std::optional<Rect> webview_bounds() const { return std::nullopt; }
    // Opens the web view's developer tools, or closes them when they are open.
    [[nodiscard]] Result<> toggle_devtools() {
        return checked([&] { return toggle_devtools_impl(); });
    }
    // Calls `then` on the UI thread once the page has loaded, its first frame has reached the screen and
    // its script has made its first call to the shell, or once `timeout` has passed, with whether all of
    // that happened. Never before returning; nothing waits meanwhile.
    virtual void when_ready(std::chrono::milliseconds timeout, std::move_only_function<void(bool)> then) = 0;
    // The address of the document shown now, as it was when its load committed (a change of address
    // within the document keeps its origin); never the address of a load still under way.
    virtual std::string url() const = 0;

protected:
    // Whether the window is still there: after it was destroyed every operation reports so.
    virtual bool exists() const = 0;
    virtual Result<> show_impl() = 0;
    virtual Result<> hide_impl() = 0;
    virtual Result<> unminimize_impl() = 0;
    virtual Result<> set_focus_impl() = 0;
    virtual Result<> navigate_impl(std::string_view url) = 0;
    virtual Result<> eval_impl(std::string_view script) = 0;
    virtual Result<> eval_in_first_page_impl(std::string_view script) = 0;
    virtual Result<> eval_in_server_page_impl(std::string_view script) = 0;
    // A window without page listeners gives the DOM form alone.
    virtual Result<> dispatch_event_impl(std::string_view name, const std::optional<nlohmann::json>& detail) {
        return eval_impl(shell_event_script(name, detail));
    }
    virtual Result<> eval_in_document_impl(uint64_t, std::string_view) {
        return make_error("this window does not count its documents");
    }
    virtual Result<> allow_certificate_impl(std::string_view, std::string_view) {
        return make_error("this window cannot accept certificates");
    }
    virtual Result<> toggle_devtools_impl() {
        return make_error("developer tools are not available in this window");
    }
    virtual Result<> close_impl() = 0;
    virtual Result<> destroy_impl() = 0;
    virtual Result<> minimize_impl() = 0;
    virtual Result<> maximize_impl() = 0;
    virtual Result<> unmaximize_impl() = 0;
    virtual Result<> toggle_maximize_impl() = 0;
    virtual Result<> center_impl() = 0;
    virtual Result<> set_title_impl(std::string_view title) = 0;
    virtual Result<> set_size_impl(int width, int height) = 0;
    virtual Result<> set_position_impl(int x, int y) = 0;

private:
    template <class Operation>
    Result<> checked(Operation&& operation) {
        if (!exists())
            return make_error("window is gone");
        return operation();
    }
};

} // namespace quorvane::shell
