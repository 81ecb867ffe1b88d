#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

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

struct WindowState {
    std::string title;
    int x = 0, y = 0;          // outer position
    int width = 0, height = 0; // inner size, logical pixels
    double scale_factor = 1.0;
    bool visible = false, minimized = false, maximized = false, focused = false;
};

class Window;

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
    // third time within a minute it opens this page instead, so a page that crashes on every load does
    // not keep the window in a loop, and once that page is ready (its script has called the shell) it
    // evaluates the script in it. Empty: the window keeps reloading.
    std::string crash_fallback_url;
    std::string crash_fallback_script;
};

// A window with one web view. Every operation runs on the main thread and reports failure as an error
// rather than pretending to succeed.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    [[nodiscard]] virtual Result<> show() = 0;
    [[nodiscard]] virtual Result<> hide() = 0;
    [[nodiscard]] virtual Result<> unminimize() = 0;
    [[nodiscard]] virtual Result<> set_focus() = 0;
    [[nodiscard]] virtual Result<> navigate(std::string_view url) = 0;
    // Runs script in the top frame of the page; the result is never read.
    [[nodiscard]] virtual Result<> eval(std::string_view script) = 0;

    // Further window operations that pages may ask for (most of them are refused by the permission set).
    [[nodiscard]] virtual Result<> close() = 0;
    [[nodiscard]] virtual Result<> destroy() = 0;
    [[nodiscard]] virtual Result<> minimize() = 0;
    [[nodiscard]] virtual Result<> maximize() = 0;
    [[nodiscard]] virtual Result<> unmaximize() = 0;
    [[nodiscard]] virtual Result<> toggle_maximize() = 0;
    [[nodiscard]] virtual Result<> center() = 0;
    [[nodiscard]] virtual Result<> set_title(std::string_view title) = 0;
    [[nodiscard]] virtual Result<> set_size(int width, int height) = 0;
    [[nodiscard]] virtual Result<> set_position(int x, int y) = 0;
    virtual WindowState state() const = 0;
    // Serves events until the page has loaded, its first frame has reached the screen and its script
    // has made its first call to the shell, or until `timeout`. Returns whether all of that happened.
    virtual bool wait_until_ready(std::chrono::milliseconds timeout) = 0;
    // The address of the document shown now, as it was when its load committed (a change of address
    // within the document keeps its origin); never the address of a load still under way.
    virtual std::string url() const = 0;
};

} // namespace quorvane::shell
