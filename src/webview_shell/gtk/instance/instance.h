#pragma once

// The part of the GTK layer that a start needs before it knows whether it is the first: the single-
// instance claim on the session bus (or the lock file) and the environment switches that must be in
// place before any thread runs. Only GIO: the executable links this alone and loads the layers (GTK,
// WebKit) only once it knows it is the first start, so a later start hands over and ends without
// loading either.

#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/signal_connection.h"
#include "webview_shell/gtk/instance/fallback_instance_lock.h"

namespace quorvane::shell::gtk {

// An environment variable set for as long as the owner needs it, unless the user had set it already;
// released, it is taken out again. Set it before any other thread runs: only taking a variable out is
// safe beside threads that read the environment.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const char* value);
    ~EnvironmentOverride();
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
    void release();

private:
    // Empty when this override set nothing or has been released.
    std::string m_name;
};

// Keeps OpenGL out of the UI process. The web process paints every frame with the CPU (tune_web_view),
// so the UI process only puts finished images on screen and has no use for GL; yet GTK probes GLX when
// it opens the display, and WebKit brings up an EGL display and a GL context when it makes its web
// context, each of which loads Mesa's driver and LLVM (about 25 MiB of memory). Both read their switch
// from the environment once. The switches go in before GTK starts and come out as soon as each has been
// read, so that no child inherits them: the web process cannot run without EGL, and the engine and the
// programs that open links have nothing to do with either.
class UiProcessWithoutGl {
public:
    // Before GTK initialises and before any thread starts.
    UiProcessWithoutGl();
    // GTK has opened the display.
    void display_opened() { m_gdk_gl.release(); }
    // WebKit has made its web context.
    void web_context_made() { m_egl_vendors.release(); }

private:
    EnvironmentOverride m_gdk_gl;
    EnvironmentOverride m_egl_vendors;
};

// The platform data entry in which a later start sends its launcher's startup notification.
inline constexpr const char* kStartupNotificationKey = "desktop-startup-id";

// The command lines of later starts that hand over while the first is still bringing its window layer
// up (the first frame serves the loop meanwhile): each waits here unanswered, and its start with it,
// until the shell takes them and answers.
class HeldCommandLines {
public:
    explicit HeldCommandLines(GApplication* application);
    HeldCommandLines(const HeldCommandLines&) = delete;
    HeldCommandLines& operator=(const HeldCommandLines&) = delete;
    // Stops holding and gives the held ones over, oldest first.
    std::vector<glib::RefPtr<GApplicationCommandLine>> release();

private:
    static int hold(GApplication*, GApplicationCommandLine* line, gpointer self);
    glib::RefPtr<GApplication> m_application;
    std::vector<glib::RefPtr<GApplicationCommandLine>> m_lines;
    glib::SignalConnection m_command_line;
};

// What the first start holds once it has claimed its place, for the window layer to run with.
struct ClaimedInstance {
    std::unique_ptr<UiProcessWithoutGl> without_gl;
    // Registered: the primary instance on the session bus, or a non-unique one guarded by the lock.
    glib::RefPtr<GApplication> application;
    std::unique_ptr<HeldCommandLines> held_command_lines;
    // Without a session bus: the lock this start holds and the socket later starts hand over on.
    std::unique_ptr<FallbackInstanceLock> fallback;
    // The main window (a GtkWindow) as the frame layer left it: shown, with the boot page's frame
    // drawn, for the shell's main window to take over. Empty when the start page is another.
    glib::RefPtr<GObject> first_window;
};

struct InstanceClaim {
    // Set for the first start; empty when this start handed over to the running one (or could not
    // register at all) and should end with `exit_code`.
    std::unique_ptr<ClaimedInstance> first;
    int exit_code = 0;
};

// Claims the single instance named `identifier`: a later start hands its command line (the program
// name only) and its launcher's startup notification to the running shell here, and gets that shell's
// answer as its exit code. Also names the program and the application, for the bus and the display.
InstanceClaim claim_instance(const std::string& identifier, const std::string& product_name,
                             const std::string& executable_name);

} // namespace quorvane::shell::gtk
