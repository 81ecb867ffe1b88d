#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "webview_shell/command_dispatcher.h"
#include "webview_shell/context.h"
#include "webview_shell/facility.h"
#include "webview_shell/shell_app.h"

namespace quorvane::instance {
struct ClaimedInstance;
}

namespace quorvane::shell {

// Window events as the window-event listener sees them.
struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };
    Kind kind;
    // For CloseRequested: set by a listener to keep the window open.
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

// Where the web engine keeps what sites store between runs (cookies, local storage, databases) and
// its cache. Both folders and everything in them are the user's alone. Empty: nothing is kept between
// runs.
struct WebStorage {
    std::filesystem::path data;
    std::filesystem::path cache;
    // Where an earlier version kept the data: moved to `data` while that does not exist yet.
    std::filesystem::path earlier_data;
};

// Hears the end of the setup, which may come at a later turn of the loop; an error ends the application.
using SetupDone = std::move_only_function<void(Result<>)>;
using SetupFn = std::function<void(App&, SetupDone)>;
using WindowEventFn = std::function<void(Window&, WindowEvent&)>;
using RunEventFn = std::function<void(App&, RunEvent)>;

class Application {
public:
    virtual ~Application() = default;
    // Runs the first start, whose single-instance claim was made before the toolkit was loaded
    // (claim_instance), until the application exits; returns the exit code.
    virtual int run(RunEventFn on_run_event, std::unique_ptr<instance::ClaimedInstance> claimed) = 0;
};

// Composes an application: facilities in order, commands, handlers, then build with a context.
class Builder {
public:
    Builder& facility(std::unique_ptr<Facility> facility) {
        m_facilities.push_back(std::move(facility));
        return *this;
    }
    Builder& commands(CommandDispatcher dispatcher) {
        m_commands = std::move(dispatcher);
        return *this;
    }
    Builder& setup(SetupFn fn) {
        m_setup = std::move(fn);
        return *this;
    }
    Builder& on_window_event(WindowEventFn fn) {
        m_on_window_event = std::move(fn);
        return *this;
    }
    // The server address in effect, asked for at every call and every page navigation: its HTTPS
    // origin is trusted, and its pages (of any scheme) are shown in the window. "" for none.
    Builder& server_address(std::function<std::string()> fn) {
        m_server_address = std::move(fn);
        return *this;
    }
    Builder& web_storage(WebStorage storage) {
        m_web_storage = std::move(storage);
        return *this;
    }
    // Whether the local server at an origin is the shell's own as last checked (the permission set's
    // own_listener contexts); asked at every call from such a page, on the main thread, so it answers
    // from what it knows without looking anew.
    Builder& local_listener_ours(std::function<bool(std::string_view origin)> fn) {
        m_local_listener_ours = std::move(fn);
        return *this;
    }
    // Builds the application on the toolkit. Errors describe what could not be set up.
    [[nodiscard]] Result<std::unique_ptr<Application>> build(Context context);

    std::vector<std::unique_ptr<Facility>> m_facilities;
    CommandDispatcher m_commands;
    SetupFn m_setup;
    WindowEventFn m_on_window_event;
    std::function<std::string()> m_server_address;
    WebStorage m_web_storage;
    std::function<bool(std::string_view)> m_local_listener_ours;
};

} // namespace quorvane::shell
